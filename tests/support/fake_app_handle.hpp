#pragma once
// A scriptable stand-in for the desktop shell as the composition root and the shell's plugins see it: windows by
// label, "main thread" work run inline, and the events it is handed kept in `sent`.
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "shell/app_handle.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace qm::test {

class FakeAppHandle : public FakeWindows<shell::AppHandle> {
 public:
  void run_on_main(std::function<void()> work) override { work(); }
  Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
  Result<std::filesystem::path> resource_dir() const override { return resources; }

  FakeEventSink sent;
  std::filesystem::path data_dir = "/nonexistent-app-data";
  std::filesystem::path resources = "/nonexistent-resources";

 protected:
  void send_event(std::string_view event, const OrderedJson& payload) override { sent.emit(event, payload); }
};

// A shell whose pages cannot be reached: handing it an event fails every time.
class UnreachablePages : public FakeAppHandle {
 public:
  std::atomic<int> attempts{0};

 protected:
  void send_event(std::string_view, const OrderedJson&) override {
    ++attempts;
    throw std::runtime_error("no page is listening");
  }
};

}  // namespace qm::test
