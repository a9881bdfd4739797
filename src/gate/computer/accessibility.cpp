#include "gate/computer/accessibility.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "common/utf8.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/roles.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer {
namespace {

bool denied(const AxFault& fault) { return fault.kind == AxFault::Kind::access_denied; }

ToolError foreign_error() { return new_tool_error(ErrorCode::not_granted, platform_messages().foreign_window); }

ToolError accessibility_unavailable(const AxFault& fault) {
  return new_tool_error_formatted(ErrorCode::desktop_error,
                                  fill(platform_messages().accessibility_unavailable, {hex_error_text(fault.code)}));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return utf8::to_valid(*text);
}

// Rounded half away from zero into the signed 32-bit range; not a number gives 0.
std::int32_t pixel_coordinate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

// ---- ElementRegistry ----

ElementRegistry::ElementRegistry() : table_(std::string()) {}

ElementRegistry& ElementRegistry::process() {
  static ElementRegistry* const table = new ElementRegistry();
  return *table;
}

RegistryId ElementRegistry::register_element(ElementHandle element) {
  const RegistryId id = next_id_.fetch_add(1, std::memory_order_relaxed);
  if (auto table = table_.lock()) (*table)->emplace(id, std::move(element));
  return id;
}

ElementHandle ElementRegistry::registered_element(RegistryId id) {
  auto table = table_.lock();
  if (!table) return nullptr;
  auto it = (*table)->find(id);
  return it == (*table)->end() ? nullptr : it->second;
}

void ElementRegistry::release_elements(std::span<const RegistryId> ids) {
  std::vector<ElementHandle> released;
  {
    auto table = table_.lock();
    if (!table) return;
    released.reserve(ids.size());
    for (RegistryId id : ids) {
      auto it = (*table)->find(id);
      if (it == (*table)->end()) continue;
      released.push_back(std::move(it->second));
      (*table)->erase(it);
    }
  }
  // The platform's references go after the lock is given back.
}

std::size_t ElementRegistry::size() {
  auto table = table_.lock();
  return table ? (*table)->size() : 0;
}

// ---- Readers ----

AxResult<std::string> element_role(DesktopPlatform& platform, const ElementHandle& element) {
  const bool password = platform.is_password(element).value_or(false);
  auto role = platform.role(element);
  if (!role) return std::unexpected(role.error());
  if (password) return std::string(secure_text_field_role);
  return utf8::to_valid(*role);
}

std::optional<std::string> element_name(DesktopPlatform& platform, const ElementHandle& element) {
  return non_empty(platform.name(element));
}

std::optional<std::string> element_value(DesktopPlatform& platform, const ElementHandle& element) {
  if (platform.is_password(element).value_or(false)) return std::nullopt;
  return non_empty(platform.value(element));
}

std::expected<Bounds, ToolError> element_live_rect(DesktopPlatform& platform, ElementRegistry& registry,
                                                   RegistryId id) {
  ElementHandle element = registry.registered_element(id);
  if (!element) return std::unexpected(new_tool_error(ErrorCode::unknown_ref, msg::element_not_registered));
  auto rect = platform.bounds(element);
  if (!rect && denied(rect.error())) return std::unexpected(foreign_error());
  if (!rect || rect->width <= 0 || rect->height <= 0) {
    return std::unexpected(element_gone_error());
  }
  return to_bounds(*rect);
}

// ---- Tree walk ----

ToolError window_not_accessible_error(WindowId id) {
  return new_tool_error_formatted(ErrorCode::forbidden_target,
                                  fill(platform_messages().window_not_accessible, {int_text(id)}));
}

ToolError element_gone_error() { return new_tool_error(ErrorCode::target_gone, msg::element_gone); }

std::expected<std::vector<ElementRecord>, ToolError> walk_element_tree(DesktopPlatform& platform,
                                                                      ElementRegistry& registry,
                                                                      const WindowIdentity& window,
                                                                      std::size_t limit) {
  if (auto ready = platform.accessibility_ready(); !ready) return std::unexpected(accessibility_unavailable(ready.error()));
  // A window of another user is refused before anything of it is read; one that closed or gave its id to another
  // exposes nothing.
  auto live = live_pinned_window(platform, window);
  if (live) {
    if (auto refusal = refuse_foreign(platform, *live)) return std::unexpected(std::move(*refusal));
  }
  // The reading (and whatever the desktop fetched in bulk for it) lasts until the walk returns.
  auto reading = live ? platform.read_window_tree(window.id)
                      : AxResult<DesktopPlatform::TreeReading>(DesktopPlatform::TreeReading{});
  if (!reading && denied(reading.error())) return std::unexpected(foreign_error());
  if (!reading || !reading->root) return std::unexpected(window_not_accessible_error(window.id));

  std::vector<std::pair<ElementHandle, std::size_t>> stack;
  stack.emplace_back(std::move(reading->root), 0);
  std::vector<ElementRecord> records;
  std::vector<RegistryId> registered;
  std::size_t count = 0;
  auto fail = [&](ToolError error) {
    registry.release_elements(registered);
    return std::unexpected(std::move(error));
  };

  while (!stack.empty()) {
    auto [element, depth] = std::move(stack.back());
    stack.pop_back();
    if (count == limit) break;

    auto password = platform.is_password(element);
    if (!password && denied(password.error())) return fail(foreign_error());
    ElementRecord record;
    record.password = password.value_or(false);

    auto role = platform.role(element);
    if (!role && denied(role.error())) return fail(foreign_error());
    if (role) record.role = record.password ? std::string(secure_text_field_role) : utf8::to_valid(*role);

    record.registry_id = registry.register_element(element);
    registered.push_back(record.registry_id);
    record.title = element_name(platform, element);
    record.description = non_empty(platform.description(element));
    if (!record.password) record.value = non_empty(platform.value(element));
    record.element = element;
    records.push_back(std::move(record));

    if (depth < walk_depth_limit) {
      ElementChildren children = platform.children(element);
      // Children that cannot be listed at all count as none; a refusal part-way fails the walk.
      if (!children.items.empty()) {
        for (ElementHandle& child : children.items) stack.emplace_back(std::move(child), depth + 1);
        if (children.fault && denied(*children.fault)) return fail(foreign_error());
      }
    }
    ++count;
  }
  return records;
}

std::expected<std::vector<Bounds>, ToolError> element_bounds(DesktopPlatform& platform,
                                                             std::span<const ElementHandle> elements) {
  std::vector<Bounds> bounds(elements.size());
  if (elements.empty()) return bounds;
  const auto rects = platform.bounds_of(elements);
  for (std::size_t i = 0; i < elements.size() && i < rects.size(); ++i) {
    const auto& rect = rects[i];
    if (!rect && denied(rect.error())) return std::unexpected(foreign_error());
    if (rect && rect->width > 0 && rect->height > 0) bounds[i] = to_bounds(*rect);
  }
  return bounds;
}

// ---- Point and focus ----

std::expected<PointElement, ToolError> element_at_point(DesktopPlatform& platform, ElementRegistry& registry,
                                                        double x, double y) {
  if (auto ready = platform.accessibility_ready(); !ready) return std::unexpected(accessibility_unavailable(ready.error()));
  auto found = platform.element_at_point(pixel_coordinate(x), pixel_coordinate(y));
  if (!found && denied(found.error())) return std::unexpected(foreign_error());
  if (!found || !*found) {
    const std::uint32_t code = found ? 0 : found.error().code;
    return std::unexpected(new_tool_error_formatted(
        ErrorCode::target_gone,
        fill(platform_messages().no_element_at_point, {float_text(x), float_text(y), hex_error_text(code)})));
  }
  const ElementHandle& element = *found;
  auto password = platform.is_password(element);
  if (!password && denied(password.error())) return std::unexpected(foreign_error());
  auto role = platform.role(element);
  if (!role && denied(role.error())) return std::unexpected(foreign_error());
  PointElement point;
  point.password = password.value_or(false);
  if (role) point.role = point.password ? std::string(secure_text_field_role) : utf8::to_valid(*role);
  point.registry_id = registry.register_element(element);
  return point;
}

FocusSnapshot focus_snapshot(DesktopPlatform& platform, ElementRegistry& registry, bool want_value,
                             std::optional<RegistryId> target, const PinnedWindows& granted_windows) {
  FocusSnapshot snapshot;
  if (platform.accessibility_ready()) {
    auto focused = platform.focused_element();
    if (focused && *focused) {
      auto role = element_role(platform, *focused);
      auto window = platform.element_window(*focused);
      // The focus may sit in any window of the desktop; only a granted one is described.
      auto granted = window ? granted_windows.find(*window) : granted_windows.end();
      if (role && granted != granted_windows.end() && live_pinned_window(platform, granted->second)) {
        snapshot.role = std::move(*role);
        snapshot.title = element_name(platform, *focused);
      }
    }
  }
  if (want_value && target) {
    if (ElementHandle element = registry.registered_element(*target)) snapshot.value = element_value(platform, element);
  }
  return snapshot;
}

void focus_snapshot_json(Json& object, const FocusSnapshot& snapshot) {
  if (snapshot.role) {
    Json focused = Json::object();
    focused["role"] = *snapshot.role;
    focused["title"] = snapshot.title ? Json(*snapshot.title) : Json(nullptr);
    object["focused"] = std::move(focused);
  }
  if (snapshot.value) object["value_after"] = *snapshot.value;
}

bool element_matches_query(const ElementRecord& record, std::string_view folded_query) {
  if (folded_query.empty()) return false;
  auto contains = [&](std::string_view candidate) {
    return fold_search_text(candidate).find(folded_query) != std::string::npos;
  };
  if (contains(record.role)) return true;
  if (record.title && contains(*record.title)) return true;
  if (record.description && contains(*record.description)) return true;
  if (record.value && !record.password && contains(*record.value)) return true;
  return false;
}

}  // namespace qm::computer
