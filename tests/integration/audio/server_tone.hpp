#pragma once
// A sine the sound server plays itself (PulseAudio's module-sine) into a sink of the server PULSE_SERVER names.
// Made in the server and pulled by the sink's own clock, it has no gaps however busy the machine is; a test
// client's stream falls silent whenever the client is late, so a measure of such a tone judges the scheduler.
#include <optional>
#include <string>

namespace qm::testing {

class ServerTone {
 public:
  // The module's fixed level: a mono sine at 0.5, the same on every channel of the sink, or with `only_position`
  // (a channel position such as "front-left") on that channel alone, every other channel silent: the sine then
  // goes through a one-channel remap sink of the server's own whose channel is mapped to that position alone.
  static constexpr double kAmplitude = 0.5;

  ServerTone(const std::string& sink, int hz, std::optional<std::string> only_position = std::nullopt);
  ~ServerTone();
  ServerTone(const ServerTone&) = delete;
  ServerTone& operator=(const ServerTone&) = delete;

  // False when the server refused the module (the reason is in `error`).
  bool playing() const { return !module_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string module_;
  std::string remap_module_;
  std::string error_;
};

}  // namespace qm::testing
