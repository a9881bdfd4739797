#pragma once
// One page call as the shell hands it to the program, and the reply that settles it exactly once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/json_text.hpp"

namespace qm::app {

using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

class Reply {
 public:
  virtual ~Reply() = default;
  // Success: the JSON text of the value. Only the first settle counts; later ones are ignored.
  void resolve(std::string json_text) { settle(true, std::move(json_text)); }
  // Failure: a JSON value (the program always fails with a JSON string).
  void reject(const Json& error) { settle(false, json_text(error)); }
  bool settled() const { return settled_.load(); }

 protected:
  // Called once, on whatever thread settled the call; the shell moves it to the main thread itself.
  virtual void deliver(bool ok, std::string json_text) = 0;

 private:
  void settle(bool ok, std::string text) {
    if (settled_.exchange(true)) return;
    deliver(ok, std::move(text));
  }
  std::atomic<bool> settled_{false};
};

struct Invocation {
  std::string command;
  Payload payload;
  std::string window_label;
  std::shared_ptr<Reply> reply;
};

}  // namespace qm::app
