#pragma once
// Writes a file's body and feeds its digest on a helper thread, so that hashing overlaps receiving the next
// bytes from the network instead of adding to the download time. The bytes are gathered into 64 KiB pieces;
// at most eight of them wait at any time, so memory stays bounded however fast the network is.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/hashing.hpp"
#include "common/result.hpp"

namespace qm::meetings {

class FileWriter {
 public:
  // Takes over nothing: the descriptor and the digest stay the caller's and must outlive finish().
  FileWriter(int fd, Sha256& digest);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues the bytes; fails with the system's text once an earlier write failed.
  Status append(std::span<const char> bytes);
  // Writes what is left and waits for it; the system's text of the first failed write, if any.
  Status finish();

 private:
  static constexpr std::size_t kPieceSize = 65'536;
  static constexpr std::size_t kPieces = 8;

  void hand_over();  // queues the piece being filled
  void drain();      // the helper thread's body
  void write_piece(const char* data, std::size_t length);

  int fd_;
  Sha256& digest_;
  std::vector<char> storage_;
  std::array<std::size_t, kPieces> lengths_{};
  std::size_t filling_ = 0;  // the piece being filled (never one that waits)
  std::size_t filled_ = 0;   // bytes in it
  std::size_t oldest_ = 0;   // the oldest waiting piece
  std::size_t waiting_ = 0;  // pieces queued, the one being written included
  bool ending_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread helper_;  // not started when no thread could be made: the pieces are then written in place
};

}  // namespace qm::meetings
