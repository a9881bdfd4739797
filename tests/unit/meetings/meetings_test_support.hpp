#pragma once
// Real files for the meetings tests: a private temporary folder, raw bytes, a second SQLite connection to look at
// (or tamper with) what the library stored, and a way to run a piece of code without root's powers.
#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "meetings/models/manifest.hpp"
#include "meetings/models/model_identity.hpp"

namespace qm::meetings::test {

// An identity of the tests' own, so no test depends on the build's model settings.
inline const ModelIdentity kTestIdentity{"tester/parakeet-tdt-0.6b-v3-ptBR-QUENTOVA-onnx-int8",
                                         "0123456789abcdef0123456789abcdef01234567"};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-meetings-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                              std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A second connection to a library's database, for preparing unusual rows and reading what was stored.
class SideConnection {
 public:
  explicit SideConnection(const std::filesystem::path& database) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + database.string());
    sqlite3_busy_timeout(db_, 5000);
  }
  ~SideConnection() { sqlite3_close_v2(db_); }
  SideConnection(const SideConnection&) = delete;
  SideConnection& operator=(const SideConnection&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(sql + ": " + text);
    }
  }

  // Rows as the sqlite3 shell prints them: values joined by "|", NULL as "∅", one line per row.
  std::string query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) out += '|';
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) out += "∅";
        else out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      }
      out += '\n';
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Runs body as the unprivileged user "nobody" in a child process and answers what it returned. Root passes every
// permission check, so a read-only folder means something only to another user. Nothing when no such switch is
// possible here.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "\x01";  // no switch possible
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) answer = body();
    std::size_t done = 0;
    while (done < answer.size()) {
      ssize_t n = ::write(pipe_fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (answer == "\x01") return std::nullopt;
  return answer;
}

// A model folder with two listed files (3 and 2 bytes) and one empty one, complete on disk: "ready", 5 bytes.
inline void provision_model_files(const std::filesystem::path& model_dir, const ModelIdentity& identity = kTestIdentity) {
  std::filesystem::create_directories(model_dir / "sub");
  write_bytes(model_dir / "encoder.onnx", "abc");
  write_bytes(model_dir / "sub" / "vocab.txt", "xy");
  write_bytes(model_dir / "empty.bin", "");
  Manifest manifest{identity.repository,
                    identity.revision,
                    {{"encoder.onnx", 3, std::string(64, 'a')}, {"sub/vocab.txt", 2, std::nullopt},
                     {"empty.bin", 0, std::nullopt}},
                    "2024-01-01T00:00:00Z"};
  if (!write_manifest(model_dir, manifest)) throw std::runtime_error("manifest not written");
}

// Little-endian helpers for building WAV headers.
inline void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}
inline void put_le16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v);
  out += static_cast<char>(v >> 8);
}
inline void put_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
}
inline std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}
inline std::uint64_t le64_at(const std::string& bytes, std::size_t at) {
  return std::uint64_t(le32_at(bytes, at)) | std::uint64_t(le32_at(bytes, at + 4)) << 32;
}

// The fmt chunk body of the recorder's files: extensible layout, 48 kHz, 2 channels, 32-bit float.
inline std::string recorder_fmt_body() {
  std::string fmt;
  put_le16(fmt, 0xFFFE);
  put_le16(fmt, 2);
  put_le32(fmt, 48000);
  put_le32(fmt, 384000);
  put_le16(fmt, 8);
  put_le16(fmt, 32);
  put_le16(fmt, 22);
  put_le16(fmt, 32);
  put_le32(fmt, 3);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
  fmt += std::string("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  return fmt;
}

// A plain 16-byte fmt chunk body.
inline std::string plain_fmt_body(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string fmt;
  put_le16(fmt, 1);
  put_le16(fmt, channels);
  put_le32(fmt, rate);
  put_le32(fmt, rate * channels * (bits / 8));
  put_le16(fmt, static_cast<std::uint16_t>(channels * (bits / 8)));
  put_le16(fmt, bits);
  return fmt;
}

inline std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id;
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() % 2) out += '\0';
  return out;
}

// What an interrupted recorder leaves: the header with both sizes still 0, then n sample bytes.
inline std::string interrupted_recording(std::size_t n) {
  std::string out = "RIFF";
  put_le32(out, 0);
  out += "WAVE";
  out += chunk("fmt ", recorder_fmt_body());
  out += "data";
  put_le32(out, 0);
  out += std::string(n, '\x11');
  return out;
}

}  // namespace qm::meetings::test
