#pragma once
// A provisioner over a private temporary models folder, a fake hub on loopback serving the tests' snapshot, and
// a shell stand-in that records the model events and lets a test wait (boundedly) for a run's final one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/hashing.hpp"
#include "integration/download/fake_hub.hpp"
#include "meetings/download/provisioner_thread.hpp"
#include "support/fake_event_sink.hpp"
#include "unit/meetings/meetings_test_support.hpp"

namespace qm::meetings::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A run never takes longer than this in these tests; waiting longer means it hangs.
inline constexpr auto kRunBound = 20s;
// The tests that stall a transfer use the short limit, so they end quickly; the others use the long one, so a busy
// machine pausing a loopback transfer can never look like a stall.
inline constexpr auto kTestStallLimit = 400ms;
inline constexpr auto kCalmStallLimit = 5s;
// The tests that drip a body lower the rate floor to this, and drip a byte every kDripEvery: each byte well inside
// the stall limit, a few dozen in a window. The window is long enough for the answer's head and first bytes to
// arrive within it on a busy machine, so the run ends in the body.
inline constexpr HttpRateFloor kTestRateFloor{1000, 2s};
inline constexpr std::uint64_t kDripEvery = 50;  // milliseconds

inline bool drips(const std::vector<HubFault>& faults) {
  for (const auto& fault : faults)
    if (fault.kind == HubFault::Kind::drip) return true;
  return false;
}

inline bool stalls(const std::vector<HubFault>& faults) {
  for (const auto& fault : faults)
    if (fault.kind == HubFault::Kind::stall_after || fault.kind == HubFault::Kind::stall_before_head) return true;
  return false;
}

struct Event {
  std::string name;
  ModelStatus status;
};

inline ModelStatus status_from(const OrderedJson& payload) {
  ModelStatus status;
  const std::string word = payload.at("state").get<std::string>();
  for (auto state : {ModelState::absent, ModelState::downloading, ModelState::ready, ModelState::error})
    if (model_state_word(state) == word) status.state = state;
  status.bytes_done = payload.at("bytesDone").get<std::uint64_t>();
  status.bytes_total = payload.at("bytesTotal").get<std::uint64_t>();
  if (!payload.at("error").is_null()) status.error = payload.at("error").get<std::string>();
  if (auto code = payload.find("errorCode"); code != payload.end()) {
    const std::string text = code->get<std::string>();
    if (text == model_failure_code(ModelFailure::listing_mismatch)) status.failure = ModelFailure::listing_mismatch;
    else ADD_FAILURE() << "unknown errorCode " << text;
  }
  return status;
}

inline std::string describe(const ModelStatus& s) {
  return json_text(to_json(s));
}

class EventLog : public app::EventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) noexcept override {
    std::lock_guard hold(mutex_);
    events_.push_back(Event{std::string(event), status_from(payload)});
    changed_.notify_all();
  }

  std::vector<Event> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }
  std::size_t count() {
    std::lock_guard hold(mutex_);
    return events_.size();
  }

  // The first ready or error event from position `from` on, waiting at most kRunBound for it.
  std::optional<ModelStatus> wait_final(std::size_t from) {
    std::unique_lock hold(mutex_);
    std::optional<ModelStatus> found;
    changed_.wait_for(hold, kRunBound, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        auto state = events_[i].status.state;
        if (state == ModelState::ready || state == ModelState::error) {
          found = events_[i].status;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Waits at most kRunBound for the condition, checking it every few milliseconds.
inline bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kRunBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(generator() & 0xFF);
  return out;
}

inline std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

// Threads of this process with the given (cut) name.
inline int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  ::closedir(dir);
  return count;
}

struct HubFile {
  std::string path;
  std::string content;
  std::optional<std::string> oid;  // as the listing gives it; nothing for no digest
  std::optional<std::uint64_t> listed_size = std::nullopt;  // when the listing should lie about the length
};

inline HubFile hashed(std::string path, std::string content) {
  std::string oid = sha256_hex(content);
  return HubFile{std::move(path), std::move(content), std::move(oid)};
}

// The hub lists exactly these files (then the extra entries) for the tests' snapshot and serves their contents.
inline void publish_snapshot(FakeHub& hub, const std::vector<HubFile>& files, Json extra_entries = Json::array()) {
  Json listing = Json::array();
  for (const auto& file : files) {
    Json entry{{"type", "file"}, {"path", file.path}, {"size", file.listed_size.value_or(file.content.size())}};
    if (file.oid) entry["lfs"] = Json{{"oid", *file.oid}, {"size", file.content.size()}};
    listing.push_back(entry);
    hub.serve(hub_file_path(kTestIdentity, file.path), file.content);
  }
  for (auto& entry : extra_entries) listing.push_back(entry);
  hub.serve(hub_listing_path(kTestIdentity), listing.dump());
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.hub_url = hub.base_url();
    options.stall_limit = kCalmStallLimit;
  }

  void TearDown() override {
    // The run's thread holds the provisioner and uses the event log: both must outlive it.
    hub.release_holds();
    EXPECT_TRUE(eventually([&] { return !provisioner->running.load() && provisioner.use_count() == 1; }))
        << "a download run did not end";
  }

  const fs::path& model_dir() const { return provisioner->model_dir; }

  void publish(const std::vector<HubFile>& files, Json extra_entries = Json::array()) {
    publish_snapshot(hub, files, std::move(extra_entries));
  }

  std::string file_path(const std::string& listed) const { return hub_file_path(kTestIdentity, listed); }

  // One run started the way the commands start it, waited for to its final event.
  ModelStatus run() {
    const std::size_t from = app.count();
    auto started = start_model_provisioning(provisioner, app, options);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    auto final_status = app.wait_final(from);
    EXPECT_TRUE(final_status.has_value()) << "no final event within the bound";
    EXPECT_TRUE(eventually([&] { return provisioner.use_count() == 1; }));
    return final_status.value_or(ModelStatus{});
  }

  // The model events from position `from` on.
  std::vector<ModelStatus> statuses_since(std::size_t from) {
    std::vector<ModelStatus> out;
    auto all = app.events();
    for (std::size_t i = from; i < all.size(); ++i) {
      EXPECT_EQ(all[i].name, kModelProgressEvent);
      out.push_back(all[i].status);
    }
    return out;
  }

  bool exists(const fs::path& path) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  }

  EventLog app;
  TempDir root;
  FakeHub hub;
  std::shared_ptr<ModelProvisioner> provisioner = new_model_provisioner(root.path() / "models", kTestIdentity);
  ProvisionOptions options;
};

}  // namespace qm::meetings::test
