#pragma once
// A fake desktop with an executor over it, and helpers that turn every tool outcome into one comparable text:
// the compact JSON of a result, or "code: message" of a refusal.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "gate/computer/executor.hpp"
#include "support/computer/fake_desktop.hpp"

namespace qm::computer {

// Readable semantic events in test failures.
inline void PrintTo(const InputEvent& event, std::ostream* out) {
  static constexpr const char* kinds[] = {"move",     "left_down",  "left_up",   "wheel_v",  "wheel_h",
                                          "key_down", "key_up",     "unit_down", "unit_up"};
  *out << kinds[static_cast<int>(event.kind)] << "(" << event.point.x << "," << event.point.y << " lines "
       << event.lines << " key " << static_cast<int>(event.key) << " unit " << static_cast<int>(event.unit) << ")";
}

}  // namespace qm::computer

namespace qm::computer::testing {

inline InputEvent pointer_event(InputEvent::Kind kind, double x, double y, std::int32_t lines = 0) {
  InputEvent event;
  event.kind = kind;
  event.point = {x, y};
  event.lines = lines;
  return event;
}
inline InputEvent move_to(double x, double y) { return pointer_event(InputEvent::Kind::pointer_move, x, y); }
inline InputEvent press_at(double x, double y) { return pointer_event(InputEvent::Kind::left_down, x, y); }
inline InputEvent release_at(double x, double y) { return pointer_event(InputEvent::Kind::left_up, x, y); }
inline InputEvent key(InputEvent::Kind kind, VocabularyKey which) {
  InputEvent event;
  event.kind = kind;
  event.key = which;
  return event;
}
inline std::vector<InputEvent> click_at(double x, double y) { return {move_to(x, y), press_at(x, y), release_at(x, y)}; }

inline Json json(std::string_view text) {
  auto value = parse_json(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value.value_or(Json());
}

inline std::string outcome(const ToolResult& result) {
  if (result) return json_text(*result);
  return std::string(code_text(result.error().code)) + ": " + result.error().message;
}

inline std::set<WindowId> granted_ids(const ComputerSession& session) {
  std::set<WindowId> ids;
  for (const auto& [id, pinned] : session.windows) ids.insert(id);
  return ids;
}

inline std::string refusal(ErrorCode code, std::string_view message) {
  return std::string(code_text(code)) + ": " + std::string(message);
}

// Node shorthand for trees built by the tests.
inline FakeDesktop::Node element(std::string role, std::optional<std::string> name, ScreenRect bounds) {
  FakeDesktop::Node node;
  node.role = std::move(role);
  node.name = std::move(name);
  node.bounds = bounds;
  return node;
}

class DesktopTest : public ::testing::Test {
 protected:
  // Window 100: a form with a label, a client field, a password field and a button; window 200: a terminal
  // without accessibility. Both belong to the user the program runs as.
  void build_form_desktop() {
    auto& form = desktop.add_window(100, "Formulário de teste", {100, 50, 800, 600});
    form.image_path = "/usr/bin/fake-app";
    root = desktop.add_node(100, std::nullopt, element("AXWindow", "Formulário de teste", {100, 50, 800, 600}));
    label = desktop.add_node(100, root, element("AXStaticText", "Descrição do Cliente", {110, 70, 200, 20}));
    auto client_node = element("AXTextField", "Cliente", {110, 100, 300, 30});
    client_node.value = "Acme";
    client = desktop.add_node(100, root, client_node);
    auto secret = element("AXTextField", "Senha", {110, 150, 300, 30});
    secret.password = true;
    secret.value = "hunter2";
    password = desktop.add_node(100, root, secret);
    button = desktop.add_node(100, root, element("AXButton", "Enviar", {110, 200, 100, 40}));
    form.focus = client;
    auto& terminal = desktop.add_window(200, "Terminal", {1000, 100, 600, 400});
    terminal.image_path = "/usr/bin/xterm";
    terminal.pid = 5151;
  }

  // The form desktop, both windows granted and listed.
  void grant_form_desktop(std::string_view scope = R"({"scope":{"window_ids":[100,200]}})") {
    build_form_desktop();
    ASSERT_TRUE(call("session.update", scope));
    ASSERT_TRUE(call("window.list"));
  }

  ToolResult call(std::string_view tool, std::string_view args = "{}") {
    return executor->execute_tool(tool, json(args));
  }

  FakeDesktop desktop;
  ElementRegistry registry;
  std::unique_ptr<ComputerExecutor> executor = std::make_unique<ComputerExecutor>(desktop, registry);
  FakeDesktop::NodeId root = 0, label = 0, client = 0, password = 0, button = 0;
};

}  // namespace qm::computer::testing
