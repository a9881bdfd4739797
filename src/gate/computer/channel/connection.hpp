#pragma once
// The body of one channel thread. Beast and Asio stay behind this header.
#include <cstdint>
#include <functional>
#include <stop_token>

#include "gate/computer/channel/channel.hpp"

namespace qm::computer::channel {

struct ChannelRun {
  app::EventSink* events;
  ChannelConfig config;
  std::uint64_t generation;
  SessionFactory factory;
  ChannelOptions options;
  // Asked, from any thread, once a stop or a newer start has superseded the channel: an open connection stops its
  // input there and then, and its loop ends without waiting for its next look at the generation.
  std::stop_token superseded;
};

// Builds the thread's runtime and worker, connects, runs the call loop and returns when the channel has ended.
// `publish_stop` is handed a function that stops the runtime from any thread, and an empty one before the runtime
// goes away.
void channel_thread_main(ChannelRun run, const std::function<void(std::function<void()>)>& publish_stop);

}  // namespace qm::computer::channel
