#include "shell/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/threads.hpp"
#include "shell/diagnostics.hpp"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLockPoll = 50ms;
// A connection that has not sent its request by then is dropped, so one silent client cannot hold the others.
constexpr timeval kRequestLimit{2, 0};

std::string system_text(int error) { return std::strerror(error); }

Result<UniqueFd> open_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail("não foi possível abrir a pasta de dados " + folder.string() + ": " + system_text(errno));
  return fd;
}

// The socket is addressed through the folder's descriptor, so the address stays within the few bytes a socket
// address holds however long the folder's path is.
sockaddr_un socket_address(int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(kInstanceSocketFile);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The lock when it was free, nothing when another process holds it.
Result<std::optional<UniqueFd>> try_lock(int folder_fd, const fs::path& folder) {
  const std::string name(kInstanceLockFile);
  UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return fail("não foi possível abrir a trava da pasta de dados " + (folder / name).string() + ": " +
                system_text(errno));
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    if (errno != EINTR)
      return fail("não foi possível travar a pasta de dados " + folder.string() + ": " + system_text(errno));
  }
}

Result<UniqueFd> listen_for_other_starts(int folder_fd) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(system_text(errno));
  // Whatever a previous run left there is nobody's now: the lock is ours.
  const std::string name(kInstanceSocketFile);
  ::unlinkat(folder_fd, name.c_str(), 0);
  const sockaddr_un address = socket_address(folder_fd);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(system_text(errno));
  ::fchmodat(folder_fd, name.c_str(), 0600, 0);
  if (::listen(fd.get(), 8) != 0) return fail(system_text(errno));
  return fd;
}

// True once the running program said it showed its window.
bool ask_to_show(int folder_fd, std::chrono::milliseconds answer_limit) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  const sockaddr_un address = socket_address(folder_fd);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (::send(fd.get(), kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kShowRequest.size()))
    return false;
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  while (answer.size() < kShownAnswer.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd readable{fd.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    const ssize_t n = ::recv(fd.get(), buffer, kShownAnswer.size() - answer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer == kShownAnswer;
}

// Reads the request of one connection: exactly as many bytes as the one request has, or less on silence.
std::string read_request(int fd) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kRequestLimit, sizeof kRequestLimit);
  std::string request;
  while (request.size() < kShowRequest.size()) {
    char buffer[16];
    const ssize_t n = ::recv(fd, buffer, kShowRequest.size() - request.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

bool from_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

Result<FolderClaim> claim_data_folder(const fs::path& folder, const ClaimOptions& options) {
  FolderClaim claim;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return claim;
  auto folder_fd = open_folder(folder);
  if (!folder_fd) return fail(folder_fd.error());

  auto lock = try_lock(folder_fd->get(), folder);
  if (!lock) return fail(lock.error());
  if (!*lock && options.wait_for_lock > 0ms) {
    if (options.waiting) options.waiting();
    const auto deadline = std::chrono::steady_clock::now() + options.wait_for_lock;
    while (!*lock && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kLockPoll);
      lock = try_lock(folder_fd->get(), folder);
      if (!lock) return fail(lock.error());
    }
  }

  if (*lock) {
    claim.lock = std::move(**lock);
    // Without the socket this program still runs; a later start then cannot reach it and says so.
    if (auto listener = listen_for_other_starts(folder_fd->get()); listener) claim.listener = std::move(*listener);
    else write_diagnostic("[shell] other starts cannot reach this program: " + listener.error());
    return claim;
  }
  if (!ask_to_show(folder_fd->get(), options.answer_limit))
    return fail("o Quillmora já está aberto com a pasta de dados " + folder.string() +
                ", mas não respondeu ao pedido para mostrar sua janela; feche-o e abra-o de novo");
  claim.handed_over = true;
  return claim;
}

Status serve_other_starts(UniqueFd listener, std::function<bool()> show) {
  if (!listener) return fail("no listening socket");
  // Lives as long as the process, like the thread blocked on it.
  const int fd = listener.release();
  return spawn_detached("instance-socket", [fd, show = std::move(show)] {
    for (;;) {
      UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory for a moment: try again a little later rather than spin.
        ::poll(nullptr, 0, 100);
        continue;
      }
      if (!from_this_user(connection.get())) continue;
      if (read_request(connection.get()) != kShowRequest) continue;
      if (show()) ::send(connection.get(), kShownAnswer.data(), kShownAnswer.size(), MSG_NOSIGNAL);
    }
  });
}

}  // namespace qm::shell
