// bridge_bench: QM_BRIDGE_CALLS bridge calls (default 1,000,000) made by the program's own page in batches of 2,000
// awaited calls, answers from a few bytes to 64 KB long. Between batches the program sends the page events; every
// 25 batches the page reloads with calls still on their way, which the program must drop with the page. A program
// that aborts is counted, its report printed, and a fresh one takes over until all the calls are made or ten have
// aborted; only the first leaves its core dump, so a build that aborts often does not fill the disk.
//
// Prints the calls answered right, the aborts, calls per second, and the program's resident memory once its page is
// up, every 100,000 calls, halfway and at the end: with every call answered and freed, it stays flat.
//
// QM_BENCH_PROGRAM runs another build of the program (one from before a change, say) under the same load, and
// QM_BRIDGE_BATCH sets the calls per batch, smaller for a program slowed down by a memory checker (each batch
// must end within the control socket's minute).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "program_harness.hpp"

namespace {

using namespace qm::desktop_test;
using qm::Json;
using Clock = std::chrono::steady_clock;

constexpr int kBatchesPerPage = 25;
constexpr int kEventHandler = 910001;
constexpr int kMaxAborts = 10;

// Resident memory of a process in KiB, from the kernel's account.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A batch of awaited calls; answers how many came back right. The answers' sizes run through a spread from a few
// bytes to 64 KB (an unknown command's name comes back in its error); every 50th call has the program emit an
// event back to the page.
std::string batch_script(int calls, int seed) {
  return R"(
    const secret = window.__QUILLMORA__.secret;
    const post = (message) => window.webkit.messageHandlers.quillmora.postMessage(JSON.stringify(message));
    const sizes = [0, 1, 10, 100, 1000, 4000, 16000, 65000];
    let right = 0;
    for (let i = 0; i < )" + std::to_string(calls) + R"(; ++i) {
      const n = i + )" + std::to_string(seed) + R"(;
      if (n % 50 === 0) {
        const answer = JSON.parse(await post({secret, cmd: "plugin:event|emit", payload: {event: "bench", payload: n}}));
        right += answer.ok === true;
      } else if (n % 4 === 0) {
        const answer = JSON.parse(await post({secret, cmd: "computer_channel_stop", payload: {}}));
        right += answer.ok === true;
      } else if (n % 4 === 1) {
        const answer = JSON.parse(await post({secret, cmd: "gate_probe_catalog", payload: {}}));
        right += answer.ok === true && answer.value.length === 5;
      } else {
        const cmd = "unknown_" + "x".repeat(sizes[(n * 7) % sizes.length] + n % 7);
        const answer = JSON.parse(await post({secret, cmd, payload: {}}));
        right += answer.ok === false && answer.error === "Command " + cmd + " not found";
      }
    }
    return right;
  )";
}

// Calls posted and not awaited, then a reload: the page goes with its calls still on their way.
std::string reload_with_calls_in_flight() {
  return R"(
    const secret = window.__QUILLMORA__.secret;
    for (let i = 0; i < 200; ++i)
      window.webkit.messageHandlers.quillmora.postMessage(
          JSON.stringify({secret, cmd: "unknown_" + "y".repeat(i * 50), payload: {}})).catch(() => {});
    location.reload();
    return true;
  )";
}

struct Totals {
  long calls = 0;  // made, awaited
  long right = 0;  // answered as expected
  long unawaited = 0;
  int aborts = 0;
  long events_sent = 0;
};

class Bench {
 public:
  Bench(long wanted, int batch_size) : wanted_(wanted), batch_size_(batch_size) {}

  void run() {
    const auto started = Clock::now();
    start_program();
    std::printf("rss at start: %ld KiB (pid %d)\n", rss_kib(run_->pid()), run_->pid());
    bool halfway_shown = false;
    int batch = 0;
    while (totals_.calls < wanted_) {
      const int calls = static_cast<int>(std::min<long>(batch_size_, wanted_ - totals_.calls));
      const Json answer = run_->request({{"op", "eval"}, {"label", "main"}, {"script", batch_script(calls, batch)}});
      ++batch;
      if (!answer.value("ok", false)) {
        if (!aborted(answer)) break;
        continue;
      }
      totals_.calls += calls;
      totals_.right += answer["value"].get<long>();
      emit_events(batch);
      if (!halfway_shown && totals_.calls >= wanted_ / 2) {
        halfway_shown = true;
        std::printf("rss halfway: %ld KiB after %ld calls\n", rss_kib(run_->pid()), totals_.calls);
      } else if (totals_.calls % 100'000 == 0) {
        std::printf("rss: %ld KiB after %ld calls\n", rss_kib(run_->pid()), totals_.calls);
      }
      if (batch % kBatchesPerPage == 0 && totals_.calls < wanted_) reload();
      if (batch % 50 == 0) std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (run_->running()) std::printf("rss at end: %ld KiB\n", rss_kib(run_->pid()));
    std::printf("calls: %ld made, %ld answered right, %ld posted by pages that then reloaded\n", totals_.calls,
                totals_.right, totals_.unawaited);
    std::printf("events sent to the page: %ld\n", totals_.events_sent);
    std::printf("aborts: %d\n", totals_.aborts);
    std::printf("calls per second: %.0f (%.1f s in all)\n", totals_.calls / seconds, seconds);
  }

  bool clean() const { return totals_.aborts == 0 && totals_.calls == wanted_ && totals_.right == totals_.calls; }

 private:
  void start_program() {
    run_.reset();
    home_ = std::make_unique<TempHome>();
    RunOptions options;
    if (const char* program = std::getenv("QM_BENCH_PROGRAM")) options.executable = program;
    run_ = std::make_unique<ProgramRun>(*home_, options);
    run_->wait_loaded("main");
    listen();
  }

  void listen() { run_->eval("main", listen_script("bench", kEventHandler)); }

  // A request that failed: the program's abort is counted and reported, and a fresh program takes over.
  bool aborted(const Json& answer) {
    const std::string report = run_->abort_report();
    if (report.empty()) {
      // A memory checker ends the program with an exit code of its own rather than a signal.
      const auto code = run_->wait_exit(std::chrono::seconds(0));
      std::printf("a batch failed without an abort (%s): %s\n",
                  code ? ("the program exited with " + std::to_string(*code)).c_str() : "the program still runs",
                  answer.dump().c_str());
      return false;
    }
    ++totals_.aborts;
    std::printf("abort %d after %ld calls: %s\n", totals_.aborts, totals_.calls, report.c_str());
    std::fflush(stdout);
    // The programs started from here on inherit a core limit of nothing.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (totals_.aborts >= kMaxAborts) {
      std::printf("gave up after %d aborts\n", totals_.aborts);
      return false;
    }
    start_program();
    return true;
  }

  void emit_events(int batch) {
    Json payloads = Json::array();
    for (int i = 0; i < 10; ++i) payloads.push_back(std::string(static_cast<std::size_t>((batch * 31 + i * 997) % 8000), 'e'));
    run_->request({{"op", "emit"}, {"event", "bench"}, {"payloads", payloads}});
    totals_.events_sent += 10;
  }

  void reload() {
    const Json before = run_->window("main").value_or(Json());
    run_->request({{"op", "eval"}, {"label", "main"}, {"script", reload_with_calls_in_flight()}});
    totals_.unawaited += 200;
    eventually([&] {
      const Json main = run_->window("main").value_or(Json());
      return !run_->running() || (main["loaded"] == true && main["loaded_at_ns"] != before["loaded_at_ns"]);
    }, std::chrono::seconds(60));
    if (run_->running()) listen();
  }

  long wanted_;
  int batch_size_;
  Totals totals_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<ProgramRun> run_;
};

}  // namespace

int main() {
  const char* wanted = std::getenv("QM_BRIDGE_CALLS");
  const char* batch = std::getenv("QM_BRIDGE_BATCH");
  Bench bench(wanted ? std::atol(wanted) : 1'000'000, batch ? std::atoi(batch) : 2000);
  bench.run();
  return bench.clean() ? 0 : 1;
}
