/*
 * Thin wrappers over nlohmann::json that fix one compact, non-throwing way to write JSON text and
 * to parse it.
 */
#include "common/json_text.hpp"

namespace qm {

std::string json_text(const Json& value) {
  // Indent -1 gives compact text, false keeps non-ASCII as raw UTF-8, and replace turns ill-formed
  // UTF-8 into U+FFFD.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  // With exceptions off, a parse error yields a discarded value rather than throwing.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text) {
  OrderedJson value = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string json_string_literal(std::string_view text) { return json_text(Json(std::string(text))); }

}  // namespace qm
