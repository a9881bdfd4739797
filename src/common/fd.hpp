#pragma once
// File descriptors the program opens are close-on-exec, so programs it launches (the browser, applications)
// never inherit its sockets or files.
#include <utility>

namespace qm {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Marks an inherited descriptor close-on-exec; false when the descriptor is not open.
bool set_cloexec(int fd);

// Marks every descriptor above stderr close-on-exec (used once at start for anything inherited from the parent).
void cloexec_inherited_descriptors();

}  // namespace qm
