// Verifies one big update package (200 MB by default) with the updater's verification and with `minisign -V`,
// alternating, each in a process of its own, and prints the median time of each, their ratio (goal: at most
// 1.2) and the peak memory of each process (goal for the updater's: below 64 MB, the file being hashed as it
// streams through).
//
//   verify_bench [--size-mb N] [--runs N]      (QM_BENCH_RUNS also sets the runs)
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "shell/updater/minisign.hpp"

namespace fs = std::filesystem;
namespace up = qm::shell::updater;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child's side: verify and say so through the exit code.
int verify_child(const char* package, const char* signature_file, const char* public_key_file) {
  auto key = up::parse_public_key(read_text(public_key_file));
  auto signature = up::parse_signature(read_text(signature_file));
  if (!key || !signature) return 2;
  qm::UniqueFd fd(::open(package, O_RDONLY | O_CLOEXEC));
  if (!fd) return 2;
  return up::verify_file(fd.get(), *signature, *key) ? 0 : 1;
}

struct Sample {
  double seconds;
  double peak_mb;
};

Sample run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = -1;
  if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s did not verify the package (status %d)\n", args[0], status);
    std::exit(1);
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--verify") return verify_child(argv[2], argv[3], argv[4]);

  std::size_t size_mb = 200;
  int runs = 5;
  if (const char* env = std::getenv("QM_BENCH_RUNS")) runs = std::max(1, std::atoi(env));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--size-mb") size_mb = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }

  std::string pattern = (fs::temp_directory_path() / "qm-verify-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = pattern;
  const fs::path package = folder / "package.tar.gz", signature = folder / "package.tar.gz.minisig",
                 public_key = folder / "release.pub";

  // A package of random bytes (nothing compresses or repeats), a key pair and the prehashed signature that
  // scripts/package writes.
  if (sodium_init() < 0) return 1;
  {
    std::ofstream out(package, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < size_mb; ++i) {
      randombytes_buf(chunk.data(), chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  up::MinisignSecretKey secret;
  std::array<std::uint8_t, 32> pub{};
  randombytes_buf(secret.key_id.data(), secret.key_id.size());
  crypto_sign_keypair(pub.data(), secret.key.data());
  {
    qm::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    auto signed_ = up::sign_file(fd.get(), secret, true, "timestamp:0\tfile:package.tar.gz\thashed");
    if (!signed_) return 1;
    std::ofstream(signature, std::ios::binary) << up::signature_file_text(*signed_, "bench signature");
    std::ofstream(public_key, std::ios::binary) << up::public_key_file_text(up::public_key_of(secret));
  }

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> ours = {self, "--verify", package.string(), signature.string(), public_key.string()};
  const std::vector<std::string> theirs = {QM_MINISIGN, "-V", "-q", "-p", public_key.string(), "-m", package.string(),
                                           "-x", signature.string()};
  // Once each first, so both read the file from the page cache.
  run(ours);
  run(theirs);
  std::vector<double> our_times, their_times;
  double our_peak = 0, their_peak = 0;
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool mine = (i + side) % 2 == 0;  // alternate who goes first
      const Sample s = run(mine ? ours : theirs);
      (mine ? our_times : their_times).push_back(s.seconds);
      (mine ? our_peak : their_peak) = std::max(mine ? our_peak : their_peak, s.peak_mb);
    }
  }
  const double our_time = median(our_times), their_time = median(their_times);
  std::printf("package: %zu MB of random bytes, prehashed signature, %d runs each (median)\n", size_mb, runs);
  std::printf("updater verification: %.3f s (%.0f MB/s); minisign -V: %.3f s (%.0f MB/s)\n", our_time,
              static_cast<double>(size_mb) / our_time, their_time, static_cast<double>(size_mb) / their_time);
  std::printf("ratio updater / minisign: %.2f (goal: at most 1.20)\n", our_time / their_time);
  std::printf("peak memory: updater process %.1f MB (goal: below 64 MB); minisign %.1f MB\n", our_peak, their_peak);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
