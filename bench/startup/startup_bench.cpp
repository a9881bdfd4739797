// Start-up benchmark: time from exec to the main page's load-finished, and the proportional memory (PSS) of the
// whole process tree (UI, web and network processes) a second later. Median of several runs for the program and
// for a minimal GTK + WebKit program measured alternately in the same session. Run inside scripts/with-desktop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json_text.hpp"

// posix_spawn needs the parent's whole environment as a plain array, which spawn copies from here
// before replacing the XDG and control-socket entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The reference program stamps its load with CLOCK_MONOTONIC too, and measure subtracts the start
// from the load timestamp, so both ends of the interval must come from this one clock.
std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One measurement: milliseconds from just before spawn to the reported load, PSS summed over the
// tree in MiB, and how many processes that tree held.
struct Sample {
  double startup_ms;
  double pss_mb;
  int processes;
};

// Every live descendant of root (root included), from the parent links in procfs.
std::vector<pid_t> process_tree(pid_t root) {
  // Maps each parent pid to its children, built in one pass over /proc before the tree is walked.
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries are processes; "self", "sys" and the like are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can exit between the listing and this read; an unreadable stat is skipped.
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its
    // end; for "42 (a b) S 7 ..." the rest parses as state 'S', parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    // Zombies are left out, so exited processes count neither as members nor as live ones.
    if (state != 'Z') children.emplace(parent, std::stoi(name));
  }
  // The vector is also the breadth-first queue: indexing by i stays valid while push_back grows
  // it. Root 10 with children 11 and 12, and 13 under 11, gives [10, 11, 12, 13].
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Returns 0 when the file cannot be opened (process gone) or has no "Pss:" line, so such a process
// adds nothing to the sum.
long pss_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    // Skips the rest of a non-matching line, such as the value and "kB" of "Rss:".
    rollup.ignore(1 << 20, '\n');
  }
  return 0;
}

// A fresh, empty home for each measurement, so every start sees no data, cache or configuration
// from earlier runs; the destructor deletes it, errors ignored.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable string.
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    // These are the folders spawn points the child's XDG variables at.
    for (auto d : {"data", "cache", "config"}) fs::create_directories(root / d);
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
};

// stdin comes from /dev/null, stdout goes to the given descriptor or to /dev/null when it is
// negative, and stderr goes to a file inside the home, which is deleted with it. Any failure to
// start ends the benchmark with status 1.
pid_t spawn(const std::string& path, const TempHome& home, int stdout_fd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Inherited values of these four variables are dropped so the ones pointing into the temporary
    // home are the only ones.
    if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("QM_TEST_CONTROL="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (home.root / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home.root / "cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home.root / "config").string());
  env.push_back("QM_TEST_CONTROL=" + (home.root / "control.sock").string());
  std::vector<char*> envp;
  // envp and argv point into env and arg0, which stay alive until posix_spawn has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on STDOUT_FILENO, so the child keeps the pipe's write end although
  // pipe2 created it with O_CLOEXEC.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home.root / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(rc));
    std::exit(1);
  }
  return pid;
}

// The program: its test control socket answers when the main page has loaded, with the load's own timestamp.
std::optional<std::int64_t> program_loaded_at(const TempHome& home, pid_t pid) {
  const std::string path = (home.root / "control.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating NUL.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int fd = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    // Stops early once the child has exited; this waitpid also reaps it.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Retries every millisecond until the program has created and is listening on its socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(1ms);
  }
  // Still -1 here only when the 60 s deadline passed without a connection.
  if (fd < 0) return std::nullopt;
  // The request is one line of JSON; the answer is read back up to its newline.
  const std::string request = R"({"op":"wait-loaded","label":"main"})" "\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  ::close(fd);
  // A successful answer looks like {"ok":true,"value":{"loaded_at_ns":N}}; anything unparseable or
  // with ok false is printed and counts as a failed run.
  auto answer = qm::parse_json(line);
  if (!answer || !answer->value("ok", false)) {
    std::fprintf(stderr, "program: %s\n", line.c_str());
    return std::nullopt;
  }
  return (*answer)["value"]["loaded_at_ns"].get<std::int64_t>();
}

// The reference program writes "loaded <ns>" on stdout.
std::optional<std::int64_t> minimal_loaded_at(int read_fd) {
  // The parent has already closed its write end, so if the child exits without printing, read
  // returns 0, the line stays empty and the result is nothing.
  std::string line;
  char c;
  while (::read(read_fd, &c, 1) == 1 && c != '\n') line += c;
  if (!line.starts_with("loaded ")) return std::nullopt;
  // The seven characters of "loaded " are skipped.
  return std::stoll(line.substr(7));
}

void end_tree(pid_t root) {
  // The tree is taken before SIGTERM because, once the root exits, its descendants are re-parented
  // to this process and can no longer be found from the root.
  auto tree = process_tree(root);
  ::kill(root, SIGTERM);
  // The web and network processes follow their UI process; as the sub-reaper we collect them all.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    // Reaps every exited child, re-parented ones included, so they stop answering the kill(pid, 0)
    // probe below.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    bool any = false;
    for (pid_t pid : tree) any = any || ::kill(pid, 0) == 0;
    if (!any) return;
    // After 10 s each survivor gets SIGKILL, again on every later pass, until none is left.
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : tree) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<Sample> measure(const std::string& path, bool program) {
  TempHome home;
  int pipe_fds[2] = {-1, -1};
  // Only the reference reports through a pipe; the program answers on its control socket.
  if (!program && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::int64_t started = now_ns();
  pid_t pid = spawn(path, home, program ? -1 : pipe_fds[1]);
  // Closing the parent's copy of the write end lets minimal_loaded_at see end-of-file when the
  // child dies.
  if (!program) ::close(pipe_fds[1]);
  auto loaded = program ? program_loaded_at(home, pid) : minimal_loaded_at(pipe_fds[0]);
  if (!program) ::close(pipe_fds[0]);
  if (!loaded) {
    // Even a failed run ends its tree, so no processes outlive it.
    end_tree(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(1s);  // let the page settle before reading memory
  auto tree = process_tree(pid);
  long kb = 0;
  // Processes that exit between the listing and this read add 0.
  for (pid_t p : tree) kb += pss_kb(p);
  end_tree(pid);
  // Started 1,000,000,000 ns and loaded 1,450,000,000 ns give 450.0 ms; 307,200 kB gives 300.0 MB.
  return Sample{static_cast<double>(*loaded - started) / 1e6, static_cast<double>(kb) / 1024.0,
                static_cast<int>(tree.size())};
}

// Takes a copy, so callers' vectors keep their order. For {3, 1, 4, 2}: sorted 1, 2, 3, 4, median
// (2 + 3) / 2 = 2.5. Every caller passes at least one value, because runs is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  // Only a positive value is taken from the environment; --runs, read afterwards, overrides it.
  if (const char* env = std::getenv("QM_BENCH_RUNS"); env && std::atoi(env) > 0) runs = std::atoi(env);
  std::string program = QM_PROGRAM, minimal = QM_MINIMAL_WEBVIEW;
  // Flags come in pairs; a flag without a following value is ignored, and an unknown flag's value
  // is skipped with it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--program") program = argv[i + 1];
    else if (flag == "--minimal") minimal = argv[i + 1];
  }
  if (!QM_TEST_HOOKS_BUILD)
    std::fprintf(stderr, "note: this build has no test hooks; the program cannot report its load time\n");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A write to a closed pipe or socket then returns an error instead of ending the benchmark.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<double> app_ms, app_mb, ref_ms, ref_mb;
  int app_processes = 0, ref_processes = 0;
  // Alternating keeps slow drifts of the machine from favouring either side.
  for (int i = 0; i < runs; ++i) {
    // Each iteration runs the program first, then the reference.
    auto a = measure(program, true);
    auto r = measure(minimal, false);
    // One failed run ends the benchmark, so medians are only ever taken over complete pairs.
    if (!a || !r) {
      std::fprintf(stderr, "run %d failed (%s)\n", i + 1, !a ? "program" : "minimal web view");
      return 1;
    }
    app_ms.push_back(a->startup_ms);
    app_mb.push_back(a->pss_mb);
    ref_ms.push_back(r->startup_ms);
    ref_mb.push_back(r->pss_mb);
    // The process counts shown are those of the last run.
    app_processes = a->processes;
    ref_processes = r->processes;
    std::fprintf(stderr, "run %2d: program %7.1f ms %6.1f MB | minimal %7.1f ms %6.1f MB\n", i + 1, a->startup_ms,
                 a->pss_mb, r->startup_ms, r->pss_mb);
  }
  // Each median is taken on its own, so the reported time and memory may come from different runs.
  const double ams = median(app_ms), rms = median(ref_ms), amb = median(app_mb), rmb = median(ref_mb);
  std::printf("startup: exec -> main page loaded, PSS of the process tree 1 s later; median of %d runs\n", runs);
  std::printf("  %-22s %9s %9s %10s\n", "", "start ms", "PSS MB", "processes");
  std::printf("  %-22s %9.1f %9.1f %10d\n", "quillmora-desktop", ams, amb, app_processes);
  std::printf("  %-22s %9.1f %9.1f %10d\n", "minimal web view", rms, rmb, ref_processes);
  // 900 ms against 450 ms prints 2.00.
  std::printf("  %-22s %9.2f %9.2f\n", "ratio", ams / rms, amb / rmb);
  return 0;
}
