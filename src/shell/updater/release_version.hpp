#pragma once
// Versions as releases compare them (semantic versioning): the three numbers first, then a pre-release ranks
// below its release and pre-releases compare identifier by identifier; build metadata never counts.
#include <compare>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"

namespace qm::shell::updater {

// A version text with well-formed identifiers (letters, digits and "-", none empty, numeric ones without leading
// zeros); nothing otherwise.
std::optional<config::SemVer> parse_release_version(std::string_view text);

std::strong_ordering compare_release_versions(const config::SemVer& a, const config::SemVer& b);

}  // namespace qm::shell::updater
