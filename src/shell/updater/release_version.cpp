/*
 * Parses versions, keeping only those whose pre-release and build parts pass well_formed, and
 * orders them. The order is the three numbers, then the pre-release identifiers split by
 * identifiers; build metadata is never read when comparing.
 */
#include "shell/updater/release_version.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace qm::shell::updater {
namespace {

// Splits at every dot and keeps empty pieces: "1..a" gives "1", "", "a", so well_formed can refuse
// an empty identifier.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool is_numeric(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

bool well_formed(std::string_view part, bool pre_release) {
  if (part.empty()) return true;  // absent
  for (std::string_view id : identifiers(part)) {
    if (id.empty()) return false;
    const bool allowed = std::ranges::all_of(id, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (!allowed) return false;
    // Leading zeros are refused only in numeric pre-release identifiers; a build identifier "01"
    // passes.
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = is_numeric(a), b_number = is_numeric(b);
  if (a_number && b_number) {
    // Without leading zeros a longer number is the larger one, whatever its size.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<config::SemVer> parse_release_version(std::string_view text) {
  auto version = config::parse_semver(text);
  if (!version || !well_formed(version->pre_release, true) || !well_formed(version->build, false))
    return std::nullopt;
  return version;
}

std::strong_ordering compare_release_versions(const config::SemVer& a, const config::SemVer& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
    return order;
  // A version without a pre-release ranks above one with it: 1.0.0 gives true <=> false, which is
  // greater than 1.0.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  const auto left = identifiers(a.pre_release), right = identifiers(b.pre_release);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
    if (auto order = compare_identifier(left[i], right[i]); order != 0) return order;
  // When every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
  return left.size() <=> right.size();
}

}  // namespace qm::shell::updater
