#pragma once
// The executor side of the channel in tests: a session factory whose sessions answer by tool name, can be held
// inside a call until the test lets them go, can throw, and log every call they start and end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gate/computer/channel/channel.hpp"

namespace qm::test {

class ScriptedDesktop {
 public:
  // More than the socket buffers of a loopback connection hold, so writing it stalls while the peer does not read.
  static constexpr std::size_t kBigResultBytes = std::size_t{48} << 20;
  // About what a full-screen frame weighs once encoded for the wire.
  static constexpr std::size_t kFrameBytes = std::size_t{3} << 19;

  // Tools: "echo" answers its args; "block" waits until released; "throw" throws; "refuse" answers a refusal;
  // "run" answers {"k": args.k, "run": n} with n counting every "run" call; "big" answers a text of kBigResultBytes
  // bytes; "screen.capture" answers {"capture": n, "frame": a text of kFrameBytes bytes} with n counting every
  // capture; any other name answers {"tool": name}.
  computer::SessionFactory factory() {
    return [this]() -> std::unique_ptr<computer::ToolSession> {
      {
        std::lock_guard hold(mutex_);
        ++sessions_;
      }
      return computer::make_function_session(
          [this](const std::string& tool, const Json& args) { return execute(tool, args); });
    };
  }

  // Lets `count` blocked calls (present or future) go on.
  void release(int count = 1) {
    std::lock_guard hold(mutex_);
    releases_ += count;
    changed_.notify_all();
  }
  void release_all() { release(1 << 20); }

  // Waits until the log holds `count` entries; answers the log.
  std::vector<std::string> wait_for_log(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, bound, [&] { return log_.size() >= count; });
    return log_;
  }
  std::vector<std::string> log() {
    std::lock_guard hold(mutex_);
    return log_;
  }
  int sessions() {
    std::lock_guard hold(mutex_);
    return sessions_;
  }

 private:
  computer::CallOutcome execute(const std::string& tool, const Json& args) {
    note("start " + tool + " " + json_text(args));
    struct End {
      ScriptedDesktop* desktop;
      std::string tool;
      ~End() { desktop->note("end " + tool); }
    } end{this, tool};
    if (tool == "echo") return args;
    if (tool == "throw") throw std::runtime_error("the desktop went away");
    if (tool == "refuse") return std::unexpected(computer::CallError{"not_granted", "janela não concedida"});
    if (tool == "block") {
      std::unique_lock hold(mutex_);
      changed_.wait(hold, [&] { return releases_ > 0; });
      --releases_;
      return Json{{"released", true}};
    }
    if (tool == "big") return Json(std::string(kBigResultBytes, 'x'));
    if (tool == "run") {
      std::lock_guard hold(mutex_);
      return Json{{"k", args.value("k", "")}, {"run", ++runs_}};
    }
    if (tool == "screen.capture") {
      std::lock_guard hold(mutex_);
      return Json{{"capture", ++captures_}, {"frame", std::string(kFrameBytes, 'f')}};
    }
    return Json{{"tool", tool}};
  }

  void note(std::string line) {
    std::lock_guard hold(mutex_);
    log_.push_back(std::move(line));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  int releases_ = 0;
  int runs_ = 0;
  int captures_ = 0;
  int sessions_ = 0;
};

}  // namespace qm::test
