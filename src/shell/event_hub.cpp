/*
 * Keeps the pages' event listeners in one vector, in registration order, and turns an emitted
 * event into message texts, one per receiving listener. listen() takes ids from a process-wide
 * counter that starts at 1. unlisten() and drop_view() match on the view id, so a view can remove
 * only its own listeners. deliveries() filters by event name, then by the optional window label,
 * then by the listener's own target.
 */
#include "shell/event_hub.hpp"

#include <algorithm>
#include <atomic>

namespace qm::shell {
namespace {

// Shared by every EventHub in the process, so ids do not repeat between hubs.
std::atomic<std::uint64_t> next_event_id{1};

}  // namespace

Result<EventTarget> EventTarget::from_json(const Json* value) {
  // An absent or JSON null target is treated as Any, the same as {kind: "Any"}.
  if (!value || value->is_null()) return EventTarget{};
  if (!value->is_object()) return fail("`target` must be an object");
  auto kind = value->find("kind");
  if (kind == value->end() || !kind->is_string()) return fail("`target.kind` must be a string");
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "Any") return EventTarget{};
  if (name == "Window") {
    auto label = value->find("label");
    if (label == value->end() || !label->is_string()) return fail("`target.label` must be a string");
    return EventTarget{Kind::window, label->get<std::string>()};
  }
  return fail("unknown event target kind `" + name + "`");
}

std::uint64_t EventHub::listen(std::uint64_t view_id, std::string view_label, std::string event, EventTarget target,
                               Json handler) {
  const std::uint64_t id = next_event_id.fetch_add(1);
  listeners_.push_back({id, view_id, std::move(view_label), std::move(event), std::move(target), std::move(handler)});
  return id;
}

bool EventHub::unlisten(std::uint64_t view_id, std::uint64_t event_id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == event_id && l.view_id == view_id; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventHub::drop_view(std::uint64_t view_id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.view_id == view_id; });
}

std::vector<EventHub::Delivery> EventHub::deliveries(std::string_view event, std::string_view payload_text,
                                                     const std::optional<std::string>& only_label) const {
  std::vector<Delivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (only_label && l.view_label != *only_label) continue;
    // A Window-target listener receives only when its target label equals its own view's label.
    // For example, a listener in view "main" with target Window "settings" is never delivered
    // anything.
    if (l.target.kind == EventTarget::Kind::window && l.target.label != l.view_label) continue;
    out.push_back({l.view_id, event_message(l.handler, event, l.id, payload_text)});
  }
  return out;
}

std::string event_message(const Json& handler, std::string_view event, std::uint64_t event_id,
                          std::string_view payload_text) {
  std::string out = "{\"kind\":\"event\",\"handler\":";
  out += json_text(handler);
  out += ",\"event\":{\"event\":";
  out += json_string_literal(event);
  out += ",\"id\":";
  out += std::to_string(event_id);
  out += ",\"payload\":";
  // An empty payload text becomes null, so the message stays valid JSON.
  out += payload_text.empty() ? std::string_view("null") : payload_text;
  out += "}}";
  return out;
}

}  // namespace qm::shell
