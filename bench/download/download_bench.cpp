// Downloads one big file (500 MB by default) from a hub on loopback through the model provisioner (which hashes
// it as it arrives) and with the curl command-line tool (which only writes it), alternating, and prints the median
// time and throughput of each, their ratio, and the peak memory of each side.
//
//   download_bench [--size-mb N] [--runs N]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/event_sink.hpp"
#include "common/hashing.hpp"
#include "integration/download/fake_hub.hpp"
#include "meetings/download/provisioner_thread.hpp"

namespace fs = std::filesystem;
using namespace qm::meetings;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

const ModelIdentity kIdentity{"bench/parakeet-tdt-0.6b-v3-ptBR-QUENTOVA-onnx-int8",
                              "89abcdef0123456789abcdef0123456789abcdef"};

// Keeps only what the benchmark needs of the events: the final state of the run.
class FinalStateApp : public qm::app::EventSink {
 public:
  // Every event is counted, but only a "ready" or "error" state ends a run: final_ then holds
  // "ready" or the error's text, and the waiting thread is woken.
  void emit(std::string_view, const qm::OrderedJson& payload) noexcept override {
    std::lock_guard hold(mutex_);
    ++events_;
    std::string state = payload.at("state").get<std::string>();
    if (state == "ready" || state == "error") {
      final_ = state == "error" ? payload.at("error").get<std::string>() : state;
      changed_.notify_all();
    }
  }
  // Blocks until emit has set a final state, even one set before the wait began, then clears it so
  // the next run's wait starts empty.
  std::string wait_final() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return !final_.empty(); });
    std::string out = final_;
    final_.clear();
    return out;
  }
  std::size_t events() {
    std::lock_guard hold(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string final_;
  std::size_t events_ = 0;
};

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qm-download-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the directory's
    // real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Pseudo-random bytes (nothing compresses them), hashed as they are written.
std::string write_big_file(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  // 1 << 17 words of 8 bytes each make a 1,048,576-byte block.
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  qm::Sha256 digest;
  // Each word is the next step of a shift-and-xor generator from a fixed seed, so every call
  // writes the same bytes, and the digest covers exactly what reaches the file.
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    // The last block is cut short: for 500,000,000 bytes, 476 full blocks give 499,122,176, and
    // the final piece is 877,824 bytes.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - written, block.size() * 8));
    std::string_view piece(reinterpret_cast<const char*>(block.data()), n);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    digest.update(piece);
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return qm::to_hex(digest.finish());
}

// Returns the number after the key in /proc/self/status (stoull skips the spaces and stops at "
// kB"), or 0 when no line starts with the key.
std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

// Writing 5 to clear_refs resets the process's peak resident size, so VmHWM afterwards reflects
// only the run that follows.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Sample {
  double seconds;
  std::uint64_t peak_kib;
  double client_cpu = 0;  // the downloading side's processor time, user and system
  // Zero for provisioner runs, whose client_cpu already includes the hub's work.
  double server_cpu = 0;  // this process's processor time spent meanwhile by the hub alone (curl runs)
};

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Sample run_curl(const std::string& url, const fs::path& out) {
  std::string output = out.string();
  std::vector<char*> argv = {const_cast<char*>("curl"), const_cast<char*>("-sS"), const_cast<char*>("-o"),
                             output.data(), const_cast<char*>(url.c_str()), nullptr};
  // This process only waits on curl meanwhile, so the change in its own processor time is the
  // in-process hub serving the file.
  const double cpu_before = process_cpu_seconds();
  auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start curl");
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  // wait4 reports curl's own peak resident size (kilobytes on Linux) and its user and system time,
  // kept apart from this process's.
  return {seconds, static_cast<std::uint64_t>(usage.ru_maxrss), cpu(usage.ru_utime) + cpu(usage.ru_stime),
          process_cpu_seconds() - cpu_before};
}

Sample run_provisioner(const fs::path& models, const std::string& hub_url, FinalStateApp& app) {
  auto provisioner = new_model_provisioner(models, kIdentity);
  ProvisionOptions options;
  options.hub_url = hub_url;
  reset_peak_memory();
  const double cpu_before = process_cpu_seconds();
  auto start = Clock::now();
  if (auto started = start_model_provisioning(provisioner, app, options); !started)
    throw std::runtime_error(started.error());
  std::string final_state = app.wait_final();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // After success it waits until the provisioner's other owners have let it go, so the processor
  // time and VmHWM read next include all of its work.
  if (final_state != "ready") throw std::runtime_error("the run failed: " + final_state);
  while (provisioner.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The hub shares this process; its share is taken out with the figure measured during the curl runs.
  return {seconds, status_kib("VmHWM:"), process_cpu_seconds() - cpu_before};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size_mb = 500;
  int runs = 5;
  // Flags are read as name and value pairs; unknown names are skipped, and a last flag without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--size-mb") size_mb = std::stoull(argv[i + 1]);
    else if (flag == "--runs") runs = std::stoi(argv[i + 1]);
  }
  try {
    TempDir dir;
    // Sizes are decimal: 500 MB means 500,000,000 bytes.
    const std::uint64_t bytes = size_mb * 1'000'000;
    const fs::path source = dir.path / "hub-file.bin";
    std::cout << "writing " << size_mb << " MB to " << source << "\n" << std::flush;
    const std::string digest = write_big_file(source, bytes);

    qm::meetings::test::FakeHub hub;
    qm::Json listing = qm::Json::array();
    // The listing gives the file's size and its digest as the LFS oid, so the provisioner's hash
    // is checked against the one write_big_file computed.
    listing.push_back({{"type", "file"}, {"path", "encoder-model.int8.onnx"}, {"size", bytes},
                       {"lfs", {{"oid", digest}, {"size", bytes}}}});
    hub.serve(qm::meetings::test::hub_listing_path(kIdentity), listing.dump());
    const std::string file_path = qm::meetings::test::hub_file_path(kIdentity, "encoder-model.int8.onnx");
    hub.serve_file(file_path, source);

    FinalStateApp app;
    // Resident size before any run, printed beside the peak so the provisioner's added memory can
    // be judged.
    const std::uint64_t baseline_kib = status_kib("VmRSS:");
    std::vector<double> ours, theirs, our_cpu, their_cpu, hub_cpu;
    std::uint64_t our_peak = 0, their_peak = 0;
    for (int run = 0; run < runs; ++run) {
      // Alternating the order keeps the page cache and the disk's write-back from favouring one side.
      for (int side = 0; side < 2; ++side) {
        // For run 0 the provisioner goes first (0 + 0 is even), for run 1 curl goes first (1 + 0
        // is odd), and so on alternately.
        if ((run + side) % 2 == 0) {
          // Each run gets a fresh directory, removed afterwards, so no run finds files left by an
          // earlier one.
          fs::path models = dir.path / ("models-" + std::to_string(run));
          Sample s = run_provisioner(models, hub.base_url(), app);
          ours.push_back(s.seconds);
          our_cpu.push_back(s.client_cpu);
          our_peak = std::max(our_peak, s.peak_kib);
          fs::remove_all(models);
        } else {
          fs::path out = dir.path / "curl.out";
          Sample s = run_curl(hub.base_url() + file_path, out);
          // A size check only; curl's bytes are not hashed.
          if (fs::file_size(out) != bytes) throw std::runtime_error("curl wrote a short file");
          theirs.push_back(s.seconds);
          their_cpu.push_back(s.client_cpu);
          hub_cpu.push_back(s.server_cpu);
          their_peak = std::max(their_peak, s.peak_kib);
          fs::remove(out);
        }
      }
      std::cout << "run " << run + 1 << ": provisioner " << ours.back() << " s, curl " << theirs.back() << " s\n"
                << std::flush;
    }

    const double mb = static_cast<double>(bytes) / 1e6;
    const double our_time = median(ours), their_time = median(theirs);
    std::printf("file: %.0f MB, %d runs each (median)\n", mb, runs);
    std::printf("provisioner (hashing):  %.3f s  %.0f MB/s\n", our_time, mb / our_time);
    std::printf("curl -o:                %.3f s  %.0f MB/s\n", their_time, mb / their_time);
    // The inverse time ratio is the throughput ratio: curl at 2 s and the provisioner at 2.5 s
    // give 0.80, and above 1 means the provisioner is faster.
    std::printf("throughput ratio provisioner/curl: %.2f\n", their_time / our_time);
    // The hub's median share from the curl runs is subtracted from the provisioner's processor
    // time, which counted both the downloading and the serving.
    std::printf("processor time per download: provisioner %.3f s (hub's share removed), curl %.3f s\n",
                median(our_cpu) - median(hub_cpu), median(their_cpu));
    std::printf("peak memory: provisioner process VmHWM %.1f MB (before the runs: VmRSS %.1f MB); curl %.1f MB\n",
                static_cast<double>(our_peak) / 1024, static_cast<double>(baseline_kib) / 1024,
                static_cast<double>(their_peak) / 1024);
    // The total covers every event of every provisioner run, not only the final states.
    std::printf("progress events: %zu\n", app.events());
  } catch (const std::exception& e) {
    std::cerr << "download_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
