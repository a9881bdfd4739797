/*
 * Appended bytes are copied into a ring of eight 64 KiB pieces, and each full piece is handed to a
 * helper thread that writes it to the descriptor and then feeds it to the digest, in the order
 * appended. The mutex guards the ring positions, the waiting count, the ending flag and the first
 * error. The condition variable wakes the helper when a piece waits, and wakes the caller when a
 * slot frees. finish must complete before the descriptor closes, and the destructor calls it as
 * well.
 */
#include "meetings/download/file_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/threads.hpp"

namespace qm::meetings {

FileWriter::FileWriter(int fd, Sha256& digest) : fd_(fd), digest_(digest), storage_(kPieceSize * kPieces) {
  try {
    helper_ = std::thread([this] {
      name_current_thread("meeting-model-writer");
      drain();
    });
  } catch (const std::system_error&) {
    // Slower but equivalent: each piece is written and hashed by the caller as it is handed over.
  }
}

FileWriter::~FileWriter() { (void)finish(); }

// write may take fewer bytes than asked, so it loops, retrying on EINTR. Only the first error is
// kept, and a piece whose write failed never reaches the digest.
void FileWriter::write_piece(const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = std::strerror(errno);
      std::lock_guard hold(mutex_);
      if (!error_) error_ = std::move(text);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  digest_.update(std::string_view(data, length));
}

void FileWriter::drain() {
  for (;;) {
    std::size_t piece = 0;
    {
      std::unique_lock hold(mutex_);
      changed_.wait(hold, [&] { return waiting_ > 0 || ending_; });
      if (waiting_ == 0) return;
      piece = oldest_;
    }
    bool failed;
    {
      std::lock_guard hold(mutex_);
      failed = error_.has_value();
    }
    // After a failed write the rest is only dropped: the transfer is about to end with that failure.
    if (!failed) write_piece(storage_.data() + piece * kPieceSize, lengths_[piece]);
    {
      std::lock_guard hold(mutex_);
      oldest_ = (oldest_ + 1) % kPieces;
      --waiting_;
    }
    changed_.notify_all();
  }
}

void FileWriter::hand_over() {
  if (filled_ == 0) return;
  if (!helper_.joinable()) {
    write_piece(storage_.data() + filling_ * kPieceSize, filled_);
    filled_ = 0;
    return;
  }
  std::unique_lock hold(mutex_);
  lengths_[filling_] = filled_;
  ++waiting_;
  // filling_ is always oldest_ plus waiting_, modulo kPieces. With all eight queued it equals
  // oldest_, the piece being written, so the caller waits until the helper moves past it.
  filling_ = (filling_ + 1) % kPieces;
  filled_ = 0;
  changed_.notify_all();
  // The next piece to fill must not be one still waiting to be written.
  changed_.wait(hold, [&] { return waiting_ < kPieces; });
}

Status FileWriter::append(std::span<const char> bytes) {
  while (!bytes.empty()) {
    std::size_t room = kPieceSize - filled_;
    std::size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(storage_.data() + filling_ * kPieceSize + filled_, bytes.data(), n);
    filled_ += n;
    bytes = bytes.subspan(n);
    if (filled_ == kPieceSize) hand_over();
  }
  std::lock_guard hold(mutex_);
  // The error may come from a piece handed over on an earlier call, since the helper writes after
  // append returns.
  if (error_) return fail(*error_);
  return {};
}

Status FileWriter::finish() {
  // A second call, including the destructor's, only reports the stored error.
  if (!finished_) {
    finished_ = true;
    hand_over();
    if (helper_.joinable()) {
      {
        std::lock_guard hold(mutex_);
        ending_ = true;
      }
      changed_.notify_all();
      helper_.join();
    }
  }
  std::lock_guard hold(mutex_);
  if (error_) return fail(*error_);
  return {};
}

}  // namespace qm::meetings
