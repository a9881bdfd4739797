#pragma once
// The native end of a page's Channel: a command receives {"__channel__": id} among its arguments and streams
// messages back to the calling page, each with the next index, then one end marker (docs/bridge.md).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "common/json_text.hpp"

namespace qm::shell {

class AppHandle;

class PageChannel {
 public:
  // Nothing when the value is not a channel reference.
  static std::optional<PageChannel> from_json(AppHandle& app, std::uint64_t view_id, const Json* value);

  // Any thread; messages reach the page in the order sent. Nothing is sent after end().
  void send(const OrderedJson& message);
  void end();

  std::uint64_t id() const { return id_; }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t next_index = 0;
    bool ended = false;
  };
  PageChannel(AppHandle& app, std::uint64_t view_id, std::uint64_t id)
      : app_(&app), view_id_(view_id), id_(id), state_(std::make_shared<State>()) {}

  AppHandle* app_;
  std::uint64_t view_id_;
  std::uint64_t id_;
  std::shared_ptr<State> state_;  // copies of a channel share one sequence
};

}  // namespace qm::shell
