#include "program_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qm::desktop_test {
namespace fs = std::filesystem;

fs::path program_path() { return fs::path(QM_BINARY_DIR) / "quillmora-desktop"; }

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "qm-desktop-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(data());
  fs::create_directories(cache());
  fs::create_directories(config());
}

TempHome::~TempHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<fs::path> TempHome::xdg_entries() const {
  std::vector<fs::path> out;
  for (const auto& dir : {data(), cache(), config()})
    for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path());
  return out;
}

ProgramRun::ProgramRun(TempHome& home, RunOptions options)
    : home_(home), instance_(options.instance), executable_(options.executable.value_or(program_path())) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (name == "XDG_DATA_HOME" || name == "XDG_CACHE_HOME" || name == "XDG_CONFIG_HOME" ||
        name == "QM_TEST_CONTROL")
      continue;
    if (!options.display && (name == "DISPLAY" || name == "WAYLAND_DISPLAY")) continue;
    if (std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end()) continue;
    bool replaced = false;
    for (const auto& extra : options.env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
    if (replaced) continue;
    env.emplace_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  env.push_back("XDG_DATA_HOME=" + home.data().string());
  env.push_back("XDG_CACHE_HOME=" + home.cache().string());
  env.push_back("XDG_CONFIG_HOME=" + home.config().string());
  if (options.control) env.push_back("QM_TEST_CONTROL=" + own_file("control.sock").string());

  std::vector<std::string> args{options.argv0.value_or(program_path().string())};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = own_file("stdout").string(), err = own_file("stderr").string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Started as from a desktop launcher, whatever this test process ignores or blocks: the program acts on the
  // signals that end a session.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&defaults, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string path = executable_.string();
  int rc = posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(rc);
    return;
  }
  // Whatever limit the test runner has, a program that crashes leaves its core behind to be looked at.
  rlimit core{};
  if (::prlimit(pid_, RLIMIT_CORE, nullptr, &core) == 0 && core.rlim_cur != core.rlim_max) {
    core.rlim_cur = core.rlim_max;
    ::prlimit(pid_, RLIMIT_CORE, &core, nullptr);
  }
}

ProgramRun::~ProgramRun() {
  if (control_fd_ >= 0) ::close(control_fd_);
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(5s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
  // WebKit's helper processes inherit the core limit raised for the program. Its own core is kept; one a helper
  // left in the shared folder while this program ran (a network process hitting a fatal GLib error as the test's
  // desktop goes, say) is noted and removed, for such cores run to gigabytes.
  if (core_dumped_) {
    abort_report();
    return;
  }
  std::error_code error;
  const fs::path stray = fs::current_path(error) / "core";
  if (fs::exists(stray, error) && fs::last_write_time(stray, error) >= started_) {
    std::fprintf(stderr, "note: a helper process of the program (pid %d) dumped core while it ran; removed %s\n",
                 pid_, stray.c_str());
    fs::remove(stray, error);
  }
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds limit) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      core_dumped_ = WIFSIGNALED(status) && WCOREDUMP(status);
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

bool ProgramRun::running() { return !wait_exit(0ms).has_value(); }

static std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ProgramRun::stdout_text() const { return read_file(own_file("stdout")); }
std::string ProgramRun::stderr_text() const { return read_file(own_file("stderr")); }

static std::string tail(const std::string& text, std::size_t size) {
  return text.size() <= size ? text : "…" + text.substr(text.size() - size);
}

// The stack of the thread that crashed, frame lines only; empty without gdb.
static std::string crash_stack(const fs::path& program, const fs::path& core) {
  if (!fs::exists("/usr/bin/gdb")) return {};
  // gdb shows the top frame as it opens the core; only what follows the mark is the stack.
  const std::string mark = "-- stack --";
  const std::string command = "timeout 120 /usr/bin/gdb -nx -batch -ex 'echo " + mark + "\\n' -ex 'bt 40' '" +
                              program.string() + "' '" + core.string() + "' 2>/dev/null";
  FILE* gdb = ::popen(command.c_str(), "r");
  if (!gdb) return {};
  std::string frames;
  bool stack = false;
  char line[4096];
  while (std::fgets(line, sizeof line, gdb)) {
    if (stack && line[0] == '#') frames += line;
    stack = stack || std::string_view(line).starts_with(mark);
  }
  ::pclose(gdb);
  return frames;
}

std::string ProgramRun::abort_report() {
  if (running() || !exit_code_ || *exit_code_ <= 128) return {};
  if (abort_report_) return *abort_report_;
  const int signal = *exit_code_ - 128;
  std::string report = "the program aborted (signal " + std::to_string(signal) + ", " + strsignal(signal) + ")";
  if (core_dumped_) {
    // The kernel writes it into the program's working folder, which it shares with this test; renamed so the next
    // crash does not overwrite it.
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    const fs::path kept = folder / ("quillmora-desktop-" + std::to_string(pid_) + ".core");
    for (const fs::path& written : {folder / ("core." + std::to_string(pid_)), folder / "core"}) {
      if (fs::exists(written, error) && (fs::rename(written, kept, error), !error)) break;
    }
    if (fs::exists(kept, error)) {
      report += "; its core dump is kept at " + kept.string();
      if (std::string frames = crash_stack(executable_, kept); !frames.empty()) report += "\n" + frames;
    } else {
      report += "; it dumped core, but not into " + folder.string() + " (see /proc/sys/kernel/core_pattern)";
    }
  }
  report += "\nthe end of its output:\n" + tail(stderr_text(), 4000) + tail(stdout_text(), 1000);
  abort_report_ = report;
  return report;
}

fs::path ProgramRun::own_file(const std::string& name) const {
  return home_.root() / (instance_.empty() ? name : instance_ + "-" + name);
}

bool ProgramRun::connect_control() {
  if (control_fd_ >= 0) return true;
  const std::string path = own_file("control.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && running()) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      timeval limit{60, 0};  // a request never legitimately takes this long
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      control_fd_ = fd;
      return true;
    }
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Json ProgramRun::request(const Json& request) {
  // A request the program could not answer because it crashed says so, with what the crash left behind.
  auto unanswered = [this](const std::string& error) {
    const std::string report = running() ? std::string() : abort_report();
    return Json{{"ok", false}, {"error", report.empty() ? error : error + ": " + report.substr(0, report.find('\n'))}};
  };
  if (!connect_control()) return unanswered("no control socket (program ended?)");
  const std::string line = request.dump() + "\n";
  if (::send(control_fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return unanswered("control socket closed");
  std::string answer;
  char c;
  while (::recv(control_fd_, &c, 1, 0) == 1) {
    if (c == '\n') return Json::parse(answer);
    answer += c;
  }
  // The connection ends as the program's process goes; the kernel may reap it a moment after.
  wait_exit(2s);
  return unanswered("no answer from the control socket");
}

Json ProgramRun::value(const Json& req) {
  Json answer = request(req);
  if (answer.value("ok", false)) return answer["value"];
  ADD_FAILURE() << req.dump() << " failed: " << answer.dump() << "\n" << abort_report();
  return Json();
}

Json ProgramRun::windows() { return value({{"op", "windows"}}); }

std::optional<Json> ProgramRun::window(const std::string& label) {
  for (const auto& w : windows())
    if (w["label"] == label) return w;
  return std::nullopt;
}

Json ProgramRun::wait_loaded(const std::string& label) { return value({{"op", "wait-loaded"}, {"label", label}}); }

Json ProgramRun::eval(const std::string& label, const std::string& script) {
  return value({{"op", "eval"}, {"label", label}, {"script", script}});
}

void ProgramRun::menu(const std::string& label, const std::string& id) {
  value({{"op", "menu"}, {"label", label}, {"id", id}});
}

Json control_request(const fs::path& socket, const Json& request, std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fd = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(20ms);
  }
  if (fd < 0) return Json{{"ok", false}, {"error", "no control socket at " + path}};
  timeval wait{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string line = request.dump() + "\n";
  Json answer{{"ok", false}, {"error", "no answer from the control socket"}};
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    std::string text;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') {
        answer = Json::parse(text);
        break;
      }
      text += c;
    }
  }
  ::close(fd);
  return answer;
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string bridge_call(const std::string& cmd, const Json& payload, const std::string& secret_expression) {
  return "const text = await window.webkit.messageHandlers.quillmora.postMessage(JSON.stringify({secret: " +
         secret_expression + ", cmd: " + Json(cmd).dump() + ", payload: " + payload.dump() +
         "}));\nreturn JSON.parse(text);";
}

void install_fake_browser(const TempHome& home, const std::vector<std::string>& schemes) {
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  const std::filesystem::path script = home.root() / "fake-browser";
  write(script,
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > \"$QM_FAKE_BROWSER_LOG.part\" && "
        "mv \"$QM_FAKE_BROWSER_LOG.part\" \"$QM_FAKE_BROWSER_LOG\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  for (const std::string& scheme : schemes) {
    mime_types += "x-scheme-handler/" + scheme + ";";
    defaults += "x-scheme-handler/" + scheme + "=qm-fake-browser.desktop\n";
  }
  write(home.data() / "applications" / "qm-fake-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + script.string() + " %u\nMimeType=" +
            mime_types + "\nNoDisplay=true\n");
  write(home.config() / "mimeapps.list", defaults);
}

std::string listen_script(const std::string& event, int handler, const Json& target) {
  return R"(
    window.__got ??= [];
    const handler = )" + std::to_string(handler) + R"(;
    const record = (delivery) => window.__got.push(delivery);
    if (typeof window.__QUILLMORA_RECEIVE__ !== 'function') {
      window.__QUILLMORA_RECEIVE__ = (text) => record(JSON.parse(text));
    } else {
      const key = Symbol.for('quillmora.bridge.callbacks');
      (globalThis[key] ??= {next: 1, callbacks: new Map()}).callbacks.set(handler, record);
    }
  )" + bridge_call("plugin:event|listen", Json{{"event", event}, {"target", target}, {"handler", handler}});
}

}  // namespace qm::desktop_test
