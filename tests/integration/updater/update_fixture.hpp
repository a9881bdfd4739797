#pragma once
// An install folder of version 0.2.33 in a scratch folder, a loopback server for the feed and the package, a test
// key, and the updater plugin driven as the bridge drives it: commands with waitable replies, channel deliveries
// recorded in order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "integration/download/fake_hub.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/updater/updater_plugin.hpp"
#include "support/fake_app_handle.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::test {

class WaitableReply final : public app::Reply {
 public:
  // The envelope {"ok", "value" | "error"}; null when nothing came within the limit.
  Json wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return envelope_.has_value(); })) return Json();
    return Json::parse(*envelope_);
  }

 protected:
  void deliver(bool ok, std::string json_text) override {
    std::lock_guard hold(mutex_);
    envelope_ = shell::reply_envelope(ok, json_text);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> envelope_;
};

class DeliveryApp final : public FakeAppHandle {
 public:
  void deliver_to_view(std::uint64_t view_id, std::string text) override {
    std::lock_guard hold(mutex_);
    deliveries_.emplace_back(view_id, Json::parse(text));
  }
  std::vector<std::pair<std::uint64_t, Json>> deliveries() {
    std::lock_guard hold(mutex_);
    return deliveries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Json>> deliveries_;
};

class UpdateFixture : public ::testing::Test {
 public:
  static constexpr const char* kFeedPath = "/quillmora/latest/latest.json";
  static constexpr const char* kPackagePath = "/releases/quillmora-0.3.0.tar.gz";

  std::filesystem::path install() const { return scratch_.path() / "quillmora"; }
  std::filesystem::path package_file() const { return scratch_.path() / "served" / "package.tar.gz"; }

  void SetUp() override {
    make_install_folder(install(), "0.2.33");
    std::filesystem::create_directories(package_file().parent_path());
  }

  shell::updater::UpdaterConfig config() const {
    shell::updater::UpdaterConfig c;
    c.endpoint = hub_->base_url() + kFeedPath;
    c.key = key_.pub;
    c.current_version = "0.2.33";
    c.this_machine_only = true;
    c.program_file = install() / "quillmora-desktop";
    return c;
  }

  // The feed document offering the version with this package address and signature text.
  std::string feed(const std::string& version, const std::string& signature,
                   const std::string& url = "") const {
    OrderedJson platforms;
    platforms[std::string(shell::updater::platform_key())] =
        OrderedJson{{"url", url.empty() ? hub_->base_url() + kPackagePath : url}, {"signature", signature}};
    OrderedJson doc;
    doc["version"] = version;
    doc["notes"] = "Correções de estabilidade.";
    doc["pub_date"] = "2025-03-01T12:00:00Z";
    doc["platforms"] = platforms;
    return doc.dump();
  }

  // Packs the items, signs them with the key and serves both.
  void publish(const std::string& version, const std::vector<TarItem>& items, const TestKey& key) {
    write_tar_gz(package_file(), items);
    hub_->serve_file(kPackagePath, package_file());
    hub_->serve(kFeedPath, feed(version, sign_file_text(package_file(), key)));
  }

  void start(std::optional<shell::updater::UpdaterConfig> given = std::nullopt) {
    plugin_.emplace(given ? *given : config());
    ASSERT_TRUE(plugin_->init(app_));
  }

  // One command as the bridge hands it over, from the main window's web view `view`.
  Json call(const std::string& name, const Json& payload, std::uint64_t view = 7) {
    auto reply = std::make_shared<WaitableReply>();
    const std::string command = "plugin:updater|" + name;
    const app::Payload carried = payload;
    shell::ShellCall call{command, "updater", name, carried, "main", view, reply};
    EXPECT_TRUE(plugin_->handle(app_, call)) << name;
    Json envelope = reply->wait();
    EXPECT_FALSE(envelope.is_null()) << name << " was never answered";
    return envelope;
  }

  std::string read_install_marker_version() const {
    auto marker = shell::updater::read_install_marker(install());
    return marker ? marker->version : "";
  }

  // Waits until the package has been asked for.
  bool eventually_requested() const {
    for (int i = 0; i < 2000; ++i) {
      if (hub_->requests_to(kPackagePath) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Everything below the scratch folder except what the server sends from.
  std::vector<std::string> installed_tree() const {
    std::vector<std::string> tree = tree_of(scratch_.path());
    std::erase_if(tree, [](const std::string& p) { return p.starts_with("served"); });
    return tree;
  }

  ScratchFolder scratch_{"update"};
  std::unique_ptr<meetings::test::FakeHub> hub_ = std::make_unique<meetings::test::FakeHub>();
  TestKey key_ = make_test_key();
  DeliveryApp app_;
  std::optional<shell::updater::UpdaterPlugin> plugin_;
};

}  // namespace qm::test
