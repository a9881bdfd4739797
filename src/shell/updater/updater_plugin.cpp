#include "shell/updater/updater_plugin.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "common/threads.hpp"
#include "shell/app_handle.hpp"
#include "shell/diagnostics.hpp"
#include "shell/page_channel.hpp"

namespace qm::shell::updater {

struct UpdaterPlugin::State {
  UpdaterConfig config;
  // One download or install at a time: two would fight over the install folder.
  std::atomic<bool> busy{false};
  // Ready once the tidying after the start is over: an update waits for it, so the tidying never takes a work
  // folder being made or the install the update has just replaced.
  std::shared_future<void> tidied;
  // Where the running program is installed, when it was started from an install folder.
  std::optional<InstallPlace> place;
  std::mutex installed_mutex;
  std::optional<std::filesystem::path> installed;  // the version folder an update of this run put in place
  // Set when this start went on without its check: starts the install's entry in place of this program.
  std::function<void(AppHandle&)> restart_unchecked;
};

namespace {

// Progress messages are gathered to at least this many bytes, so a fast download does not flood the page.
constexpr std::uint64_t kProgressStep = 256 * 1024;

class OfferResource final : public PageResource {
 public:
  explicit OfferResource(UpdateOffer offer) : offer(std::move(offer)) {}
  const UpdateOffer offer;
};

class PackageResource final : public PageResource {
 public:
  explicit PackageResource(std::unique_ptr<DownloadedPackage> package) : package(std::move(package)) {}
  std::unique_ptr<DownloadedPackage> package;
};

class ChannelProgress final : public DownloadListener {
 public:
  explicit ChannelProgress(std::optional<PageChannel> channel) : channel_(std::move(channel)) {}
  ~ChannelProgress() override {
    if (channel_) channel_->end();
  }

  void started(std::optional<std::uint64_t> length) override {
    OrderedJson data;
    data["contentLength"] = length ? OrderedJson(*length) : OrderedJson(nullptr);
    send("Started", std::move(data));
  }
  void received(std::uint64_t bytes) override {
    pending_ += bytes;
    if (pending_ >= kProgressStep) flush();
  }
  void finished() override {
    flush();
    send("Finished", std::nullopt);
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    OrderedJson data;
    data["chunkLength"] = pending_;
    pending_ = 0;
    send("Progress", std::move(data));
  }
  void send(const char* event, std::optional<OrderedJson> data) {
    if (!channel_) return;
    OrderedJson message;
    message["event"] = event;
    if (data) message["data"] = std::move(*data);
    channel_->send(message);
  }

  std::optional<PageChannel> channel_;
  std::uint64_t pending_ = 0;
};

const Json* argument(const ShellCall& call, const char* key) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

Result<ResourceId> resource_argument(const ShellCall& call, const char* key) {
  auto rid = resource_id_of(argument(call, key));
  if (!rid)
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(call.name) +
                "`: a resource id is required");
  return *rid;
}

template <class T>
Result<std::shared_ptr<T>> held(AppHandle& app, const ShellCall& call, const char* key) {
  auto rid = resource_argument(call, key);
  if (!rid) return fail(rid.error());
  auto resource = app.page_resources().get<T>(call.view_id, *rid);
  if (!resource) return fail("resource id " + std::to_string(*rid) + " is invalid");
  return resource;
}

OrderedJson offer_json(ResourceId rid, const UpdateOffer& offer) {
  OrderedJson out;
  out["rid"] = rid;
  out["currentVersion"] = offer.current_version;
  out["version"] = offer.feed.version;
  out["date"] = offer.feed.pub_date ? OrderedJson(*offer.feed.pub_date) : OrderedJson(nullptr);
  out["body"] = offer.feed.notes ? OrderedJson(*offer.feed.notes) : OrderedJson(nullptr);
  out["rawJson"] = offer.feed.raw;
  return out;
}

// Runs the work on a thread of its own; the call fails at once when no thread can be had.
void on_worker(const ShellCall& call, const char* name, std::function<void()> work) {
  if (auto started = spawn_detached(name, std::move(work)); !started)
    call.reply->reject(Json("a atualização não pôde começar: " + started.error()));
}

// Holds the busy flag for one download or install; the call fails when another one runs.
class BusyTurn {
 public:
  explicit BusyTurn(std::shared_ptr<UpdaterPlugin::State> state) : state_(std::move(state)) {
    taken_ = !state_->busy.exchange(true);
  }
  BusyTurn(BusyTurn&& other) noexcept : state_(std::move(other.state_)), taken_(std::exchange(other.taken_, false)) {}
  ~BusyTurn() { release(); }
  bool taken() const { return taken_; }
  // Ends the turn before its work's answer goes out: a page that installs as soon as its download is answered must
  // find the updater free.
  void release() {
    if (std::exchange(taken_, false)) state_->busy = false;
  }

 private:
  std::shared_ptr<UpdaterPlugin::State> state_;
  bool taken_ = false;
};

constexpr const char* kBusyText = "outra atualização já está em andamento";

// The look a start that went on without its check takes once the install is free, away from the main thread: it
// may wait as long as the update that held the install runs.
void look_again(AppHandle& app, const std::shared_ptr<UpdaterPlugin::State>& state, const InstallPlace& place) {
  auto look = [&app, state, place] {
    auto moved = entry_starts_another_version(place);
    if (!moved) {
      write_diagnostic("[updater] the install could not be looked at again after the start that went on without "
                       "its check: " + moved.error());
      return;
    }
    if (!*moved) {
      write_diagnostic("[updater] the install, looked at again once free after the start that went on without its "
                       "check, still starts this version");
      return;
    }
    app.run_on_main([&app, state] {
      {
        std::lock_guard hold(state->installed_mutex);
        if (state->installed) return;
      }
      write_diagnostic("[updater] an update switched the installed version while this start went on without its "
                       "check; the installed version starts instead");
      state->restart_unchecked(app);
    });
  };
  if (auto started = spawn_detached("update-look-again", look); !started)
    write_diagnostic("[updater] the install cannot be looked at again after the start that went on without its "
                     "check: " + started.error());
}

}  // namespace

void write_left_as_it_was(const std::vector<std::string>& left) {
  for (const auto& text : left)
    write_diagnostic("[updater] the version put back left a file of the install folder as it was: " + text);
}

Result<UpdaterConfig> config_from_settings(const OrderedJson& settings, std::string_view current_version) {
  const auto endpoints = settings.find("endpoints");
  const auto pubkey = settings.find("pubkey");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !(*endpoints)[0].is_string())
    return fail("the update settings need exactly one feed address");
  if (pubkey == settings.end() || !pubkey->is_string()) return fail("the update settings need a public key");
  auto key = parse_public_key_setting(pubkey->get<std::string>());
  if (!key) return fail("the update settings' public key: " + key.error());
  UpdaterConfig config;
  config.endpoint = (*endpoints)[0].get<std::string>();
  config.key = *key;
  config.current_version = std::string(current_version);
  return config;
}

UpdaterPlugin::UpdaterPlugin(std::optional<UpdaterConfig> config) : state_(std::make_shared<State>()) {
  if (config) state_->config = std::move(*config);
}

Status UpdaterPlugin::init(AppHandle& app) {
  if (state_->config.endpoint.empty()) {
    const config::AppConfig* app_config = app.app_config();
    if (!app_config || !app_config->plugin_settings.contains("updater"))
      return fail("the update settings are missing");
    auto config = config_from_settings(app_config->plugin_settings.at("updater"), app_config->version);
    if (!config) return fail(config.error());
#ifdef QM_TEST_HOOKS
    // Test builds read a feed of the test's own, signed with the test's key, and only ever on this machine.
    if (const char* endpoint = std::getenv("QM_TEST_UPDATE_ENDPOINT"); endpoint && *endpoint)
      config->endpoint = endpoint;
    if (const char* pubkey = std::getenv("QM_TEST_UPDATE_PUBKEY"); pubkey && *pubkey) {
      auto key = parse_public_key_setting(pubkey);
      if (!key) return fail("QM_TEST_UPDATE_PUBKEY: " + key.error());
      config->key = *key;
    }
    config->this_machine_only = true;
#endif
    state_->config = std::move(*config);
  }
  if (state_->config.program_file.empty()) {
    // The file this program was loaded from, read before anything switches the install to another version.
    std::error_code error;
    state_->config.program_file = std::filesystem::read_symlink("/proc/self/exe", error);
  }
  // The program has started from its install folder: what an earlier update left there can go now, once the
  // event loop runs, away from the main thread.
  if (auto place = find_install_place(state_->config.program_file, state_->config.package_name)) {
    state_->place = *place;
    auto done = std::make_shared<std::promise<void>>();
    state_->tidied = done->get_future().share();
    app.run_on_main([place = *place, done] {
      auto tidy = [place, done] {
        for (const auto& problem : tidy_install_place(place))
          write_diagnostic("[updater] not removed after an update: " + problem);
        done->set_value();
      };
      if (!spawn_detached("update-tidy", tidy)) tidy();
    });
    if (state_->restart_unchecked) look_again(app, state_, *place);
  }
  return {};
}

void UpdaterPlugin::look_again_once_free(std::function<void(AppHandle&)> restart) {
  state_->restart_unchecked = std::move(restart);
}

bool UpdaterPlugin::handle(AppHandle& app, const ShellCall& call) {
  auto state = state_;
  auto reply = call.reply;
  const std::uint64_t view = call.view_id;

  if (call.name == "check") {
    on_worker(call, "update-check", [&app, state, reply, view] {
      auto offer = check_for_update(state->config);
      if (!offer) return reply->reject(Json(offer.error()));
      if (!*offer) return reply->resolve("null");
      auto resource = std::make_shared<OfferResource>(std::move(**offer));
      const ResourceId rid = app.page_resources().add(view, resource);
      reply->resolve(json_text(offer_json(rid, resource->offer)));
    });
    return true;
  }

  const bool download = call.name == "download" || call.name == "download_and_install";
  const bool install = call.name == "install" || call.name == "download_and_install";
  if (!download && !install) return false;

  auto offer = held<OfferResource>(app, call, download ? "rid" : "updateRid");
  if (!offer) {
    reply->reject(Json(offer.error()));
    return true;
  }
  std::shared_ptr<PackageResource> bytes;
  if (!download) {
    auto given = held<PackageResource>(app, call, "bytesRid");
    if (!given) {
      reply->reject(Json(given.error()));
      return true;
    }
    bytes = *given;
  }
  BusyTurn turn(state);
  if (!turn.taken()) {
    reply->reject(Json(kBusyText));
    return true;
  }
  auto channel = PageChannel::from_json(app, view, argument(call, "onEvent"));
  const std::string name(call.name);
  on_worker(call, download ? "update-download" : "update-install",
            [&app, state, reply, view, name, download, install, offer = *offer, bytes, channel,
             turn = std::make_shared<BusyTurn>(std::move(turn))]() mutable {
              if (state->tidied.valid()) state->tidied.wait();
              const auto refuse = [&](std::string text) {
                turn->release();
                reply->reject(Json(std::move(text)));
              };
              std::shared_ptr<PackageResource> package = bytes;
              if (download) {
                ChannelProgress progress(channel);
                auto fetched = download_update(state->config, offer->offer, progress);
                if (!fetched) return refuse("a atualização não pôde ser baixada: " + fetched.error());
                package = std::make_shared<PackageResource>(std::move(*fetched));
              }
              if (install) {
                auto done = install_update(state->config, offer->offer, *package->package);
                if (!done) {
                  // A package no page holds goes before the answer: the page then finds the folder as it was.
                  package.reset();
                  return refuse("a atualização não pôde ser instalada: " + done.error());
                }
                {
                  std::lock_guard hold(state->installed_mutex);
                  state->installed = *done;
                }
                turn->release();
                return reply->resolve("null");
              }
              const std::string rid = json_text(Json(app.page_resources().add(view, package)));
              turn->release();
              reply->resolve(rid);
            });
  return true;
}

void UpdaterPlugin::app_started(AppHandle&) {
  if (!state_->place) return;
  // Away from the main thread: the install's lock may be held for a moment by an update of another program.
  auto confirm = [place = *state_->place] {
    for (const auto& problem : confirm_start(place))
      write_diagnostic("[updater] the install could not be tidied after the start: " + problem);
  };
  if (!spawn_detached("update-confirm", confirm)) confirm();
}

bool UpdaterPlugin::installed_this_run() const {
  std::lock_guard hold(state_->installed_mutex);
  return state_->installed.has_value();
}

void UpdaterPlugin::see_new_version_start(pid_t child, const ProgramLaunch& relaunch) {
  std::optional<std::filesystem::path> installed;
  {
    std::lock_guard hold(state_->installed_mutex);
    installed = state_->installed;
  }
  if (!installed || !state_->place) return;
  const InstallPlace& place = *state_->place;
  const auto deadline = std::chrono::steady_clock::now() + state_->config.start_limit;
  bool ended = false;
  while (start_unconfirmed(place, *installed)) {
    const pid_t waited = ::waitpid(child, nullptr, WNOHANG);
    if (waited == child || (waited < 0 && errno == ECHILD)) ended = true;
    if (ended || std::chrono::steady_clock::now() >= deadline) break;
    ::poll(nullptr, 0, 50);
  }
  // Decided with the install locked: a start that confirms meanwhile wins, one that has not is stopped first. A start
  // that ended by itself is judged by its record, as the next start would judge it: ended as asked (Quit, a
  // termination signal, its window closed) it let the record go and its version stays; the exit status could not
  // tell that from a program that stopped short before recording its start.
  std::vector<std::string> left;
  auto rolled_back = roll_back(
      place, *installed, ended,
      [&] {
        if (ended) return;
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      },
      &left);
  if (!rolled_back) {
    write_diagnostic("[updater] the new version did not start, and the kept one could not be put back: " +
                     rolled_back.error());
    return;
  }
  if (!*rolled_back) {
    if (ended && start_unconfirmed(place, *installed))
      write_diagnostic("[updater] the new version was ended before its first window, not by a fault of its own; it "
                       "stays installed, and its next start counts as its first");
    return;
  }
  write_diagnostic(std::string("[updater] the new version ") +
                   (ended ? "ended before its first window" : "did not reach its first window in time") +
                   "; the version it replaced was put back");
  write_left_as_it_was(left);
  if (auto started = spawn_program(relaunch, {std::string(kRestartMarkVariable) + "=" + std::to_string(::getpid())});
      !started)
    write_diagnostic("[updater] the version put back could not be started: " + started.error());
}

}  // namespace qm::shell::updater
