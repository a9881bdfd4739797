#include "gate/computer/channel/channel.hpp"

#include <openssl/crypto.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>

#include "common/threads.hpp"
#include "gate/computer/channel/connection.hpp"
#include "gate/computer/channel/status.hpp"

namespace qm::computer {
namespace {

// Every channel thread that has not ended, so the program can wind them down before it exits. Never destroyed:
// a thread may still be finishing a tool call while static objects go away.
struct Registry {
  struct Entry {
    std::uint64_t generation = 0;
    std::function<void()> stop;  // stops the thread's runtime; empty before it runs and after it has stopped
    std::stop_source superseded;  // asked once a newer generation has left the channel behind
  };
  std::mutex mutex;
  std::condition_variable ended;
  std::list<Entry> live;
};

Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

// Stops the input of every channel the generation has left behind and has its loop end now, rather than at its next
// look at the generation. Only a channel whose runtime runs is told, since telling it posts to that runtime; the
// thread gives up its stop under this lock before the runtime goes. A start that took a newer generation but was
// listed first is left alone.
void tell_superseded(Registry& channels) {
  const std::uint64_t current = channel_generation.load(std::memory_order_seq_cst);
  for (auto& entry : channels.live)
    if (entry.stop && entry.generation != current) entry.superseded.request_stop();
}

}  // namespace

Status computer_channel_start(app::EventSink& events, std::string url, std::string token,
                              std::optional<std::string> dev_user_id, std::optional<std::string> dev_organization_id,
                              SessionFactory factory) {
  return computer_channel_start(
      events, ChannelConfig{std::move(url), std::move(token), std::move(dev_user_id), std::move(dev_organization_id)},
      std::move(factory));
}

Status computer_channel_start(app::EventSink& events, ChannelConfig config, SessionFactory factory,
                              ChannelOptions options) {
  std::uint64_t generation = channel::take_start_generation();

  Registry& channels = registry();
  std::list<Registry::Entry>::iterator entry;
  {
    std::lock_guard hold(channels.mutex);
    tell_superseded(channels);
    entry = channels.live.emplace(channels.live.end());
    entry->generation = generation;
  }
  auto forget = [&channels, entry] {
    std::lock_guard hold(channels.mutex);
    channels.live.erase(entry);
    channels.ended.notify_all();
  };

  channel::ChannelRun run{&events, std::move(config), generation, std::move(factory), std::move(options),
                         entry->superseded.get_token()};
  // The channel thread carries no name of its own and the default stack; nobody joins it but the bounded wait at exit.
  auto started = spawn_detached("", [run = std::move(run), entry, forget, &channels]() mutable {
    channel::channel_thread_main(std::move(run), [entry, &channels](std::function<void()> stop) {
      std::lock_guard hold(channels.mutex);
      entry->stop = std::move(stop);
    });
    // OpenSSL keeps per-thread state that a thread-exit destructor would free otherwise. Once this thread counts
    // as ended the process may exit and run OpenSSL's own clean-up; that destructor, still to come on this thread,
    // would then free the same state a second time. Freed here, before the thread reports its end, nothing is
    // left for the destructor.
    OPENSSL_thread_stop();
    forget();
  });
  if (!started) {
    forget();
    return started;
  }
  return {};
}

void computer_channel_stop() {
  next_channel_generation();
  Registry& channels = registry();
  std::lock_guard hold(channels.mutex);
  tell_superseded(channels);
}

bool shutdown_channels(std::chrono::milliseconds bound) {
  next_channel_generation();
  Registry& channels = registry();
  std::unique_lock hold(channels.mutex);
  tell_superseded(channels);
  for (auto& entry : channels.live)
    if (entry.stop) entry.stop();
  return channels.ended.wait_for(hold, bound, [&] { return channels.live.empty(); });
}

std::size_t live_channel_count() {
  Registry& channels = registry();
  std::lock_guard hold(channels.mutex);
  return channels.live.size();
}

}  // namespace qm::computer
