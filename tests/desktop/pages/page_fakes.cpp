/*
 * Runs the fakes as a child process: the constructor spawns it with its standard input on a pipe
 * the object keeps for `send`, its output on a pipe a reader thread splits into lines, and its
 * errors in the log file. Waiters sleep on the condition variable until the lines seen so far meet
 * their condition or the reader finds the output ended. The destructor closes the input, then
 * signals and reaps the child before joining the reader.
 */
#include "pages/page_fakes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "program_harness.hpp"

extern char** environ;

namespace qm::desktop_test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

PageFakes::PageFakes(const fs::path& log, const std::vector<FakeAccount>& accounts,
                     const std::vector<std::string>& extra)
    : log_(log) {
  // These ports are fixed because the test build of the pages names them.
  std::vector<std::string> args{QM_NODE, QM_PAGE_FAKES, "--service-port", "38080", "--auth-port", "38099"};
  for (const FakeAccount& account : accounts) {
    args.emplace_back("--account");
    // Each account goes as one "email:password:uid" argument.
    args.push_back(std::string(account.email) + ":" + kFakePassword + ":" + account.uid);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int input[2], output[2];
  // Close-on-exec keeps stray copies of the pipe ends out of the child, so closing `input_` really
  // ends the child's input.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // Kept even when the spawn fails, so the destructor still closes it.
  input_ = input[1];
  if (error != 0) {
    pid_ = -1;
    ::close(output[0]);
    ADD_FAILURE() << "cannot start the fakes with " << QM_NODE << ": " << std::strerror(error);
    return;
  }
  // The thread owns the read end and closes it once the output reaches end of file.
  reader_ = std::thread([this, fd = output[0]] {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      // Only whole lines are taken: from "ready\nch", "ready" is stored and "ch" waits in
      // `pending` for its newline.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, end));
        changed_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    // Lets waiters give up at once rather than sit out their limit.
    ended_ = true;
    changed_.notify_all();
  });
}

PageFakes::~PageFakes() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // SIGKILL follows only if SIGTERM has not ended the child within five seconds.
    if (!reap(5s)) {
      ::kill(pid_, SIGKILL);
      reap(5s);
    }
  }
  if (reader_.joinable()) reader_.join();
}

bool PageFakes::wait_for(const std::function<bool(const std::vector<std::string>&)>& condition,
                         std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The wait may wake on a timeout or on `ended_`, so the condition is checked once more and
  // decides the result.
  return changed_.wait_for(lock, limit, [&] { return condition(lines_) || ended_; }) && condition(lines_);
}

bool PageFakes::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  return wait_for([&](const auto& lines) { return std::ranges::find(lines, line) != lines.end(); }, limit);
}

std::vector<std::string> PageFakes::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string PageFakes::report() {
  std::string text = "fakes' output:\n";
  for (const auto& line : lines()) text += "  " + line + "\n";
  return text + "fakes' errors:\n" + read_text(log_);
}

bool PageFakes::send(const std::string& line) {
  if (input_ < 0) return false;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than EINTR gives up with false.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PageFakes::reap(std::chrono::milliseconds limit) {
  // WNOHANG never blocks; `eventually` polls until the child is reaped or the limit passes.
  return eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit);
}

}  // namespace qm::desktop_test
