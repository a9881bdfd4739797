/*
 * Answers the window commands a page sends, which come in two kinds: queries that read one
 * window's facts and turn them into JSON, and acts (closing, dragging) that change the caller's
 * own window. answer_window_call first handles the two calls that name no window. It then probes
 * query with empty facts to tell a known query name from a name that belongs to no window command,
 * and resolves the target label. Only after that does it ask the host for the real facts. Every
 * answer goes back through call.reply, either as JSON text or as a rejection.
 */
#include "shell/window_commands.hpp"

#include <optional>
#include <variant>

#include "shell/app_handle.hpp"

namespace qm::shell {
namespace {

using Answer = Result<OrderedJson>;

OrderedJson size_json(int width, int height) {
  OrderedJson out;
  out["width"] = width;
  out["height"] = height;
  return out;
}

OrderedJson position_json(int x, int y) {
  OrderedJson out;
  out["x"] = x;
  out["y"] = y;
  return out;
}

OrderedJson monitor_json(const app::MonitorFacts& m) {
  OrderedJson out;
  out["name"] = m.name;
  out["size"] = size_json(m.width, m.height);
  out["position"] = position_json(m.x, m.y);
  out["scaleFactor"] = m.scale_factor;
  return out;
}

// The payload's `label` picks the window when it is a non-null string. A missing or null label, or
// a payload that is not a JSON object, falls back to the calling window. Any other type is an
// error, so {"label": 3} is rejected rather than quietly meaning the caller.
Result<std::string> target_label(const ShellCall& call) {
  const Json* args = std::get_if<Json>(&call.payload);
  if (args && args->is_object()) {
    auto it = args->find("label");
    if (it != args->end() && !it->is_null()) {
      if (!it->is_string())
        return fail("invalid args for command `" + std::string(call.command) + "`: `label` must be a string");
      return it->get<std::string>();
    }
  }
  return std::string(call.window_label);
}

// A query of one window's facts, or nothing for a command that is not one.
std::optional<Answer> query(std::string_view name, const app::WindowFacts& f) {
  if (name == "inner_size") return size_json(f.inner_width, f.inner_height);
  if (name == "outer_size") return size_json(f.outer_width, f.outer_height);
  if (name == "inner_position") return position_json(f.inner_x, f.inner_y);
  if (name == "outer_position") return position_json(f.outer_x, f.outer_y);
  if (name == "scale_factor") return OrderedJson(f.scale_factor);
  if (name == "title") return OrderedJson(f.title);
  if (name == "is_visible") return OrderedJson(f.visible);
  if (name == "is_focused") return OrderedJson(f.focused);
  if (name == "is_decorated") return OrderedJson(f.decorated);
  // A window is reported as maximizable exactly when it is resizable; no separate flag is read.
  if (name == "is_resizable" || name == "is_maximizable") return OrderedJson(f.resizable);
  if (name == "is_maximized") return OrderedJson(f.maximized);
  if (name == "is_minimized") return OrderedJson(f.minimized);
  if (name == "is_fullscreen") return OrderedJson(f.fullscreen);
  if (name == "is_always_on_top") return OrderedJson(f.always_on_top);
  // Every window of this shell can be closed, minimised and used.
  if (name == "is_closable" || name == "is_minimizable" || name == "is_enabled") return OrderedJson(true);
  return std::nullopt;
}

}  // namespace

bool answer_window_call(app::WindowHost& windows, const ShellCall& call) {
  const std::string_view name = call.name;
  // Resolves the reply with the answer's JSON text or rejects it with the error string; every
  // branch below calls it once and then returns.
  auto settle = [&](Answer answer) {
    if (answer) call.reply->resolve(json_text(*answer));
    else call.reply->reject(Json(answer.error()));
  };

  if (name == "get_all_windows") {
    OrderedJson labels = OrderedJson::array();
    for (const auto& label : windows.window_labels()) labels.push_back(label);
    settle(labels);
    return true;
  }
  if (name == "primary_monitor") {
    auto monitor = windows.primary_monitor();
    // Without a primary monitor the page gets null rather than an error.
    settle(monitor ? monitor_json(*monitor) : OrderedJson(nullptr));
    return true;
  }

  const bool acts = name == "close" || name == "start_dragging";
  // Probing with default facts only tests the name; answering false leaves a command this one does
  // not know to another handler.
  if (!acts && !query(name, app::WindowFacts{})) return false;

  auto label = target_label(call);
  if (!label) {
    settle(fail(label.error()));
    return true;
  }
  if (acts) {
    // The comparison is with the caller's own label, so an explicit `label` naming another window
    // is refused.
    if (*label != call.window_label) {
      settle(fail("a page may only " + std::string(name == "close" ? "close" : "drag") + " its own window"));
      return true;
    }
    Status done = name == "close" ? windows.close_window(*label) : windows.start_dragging(*label);
    settle(done ? Answer(OrderedJson(nullptr)) : Answer(fail(done.error())));
    return true;
  }
  auto facts = windows.window_facts(*label);
  if (!facts) settle(fail(facts.error()));
  else settle(*query(name, *facts));
  return true;
}

bool WindowCommands::handle(AppHandle& app, const ShellCall& call) { return answer_window_call(app, call); }

}  // namespace qm::shell
