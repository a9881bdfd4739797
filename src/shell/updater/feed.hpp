#pragma once
// The release feed: one JSON document at the address of the update settings,
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// where `signature` is the text of the package's minisign signature file.
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "config/app_config.hpp"

namespace qm::shell::updater {

// The platform key of this build in the feed.
std::string_view platform_key();

struct ReleaseFeed {
  std::string version;
  config::SemVer parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the package for this platform
  std::string signature;  // its minisign signature file
  OrderedJson raw;        // the whole document as read
};

Result<ReleaseFeed> parse_feed(std::string_view text, std::string_view platform);

struct UpdateAddress {
  std::string url;
  bool plain_http = false;
};

// A program for users takes https addresses only, so nothing of an update travels in clear. A test build takes
// addresses on this machine only (127.0.0.1, ::1, localhost), over http or https: its tests never reach a
// network, and never see a release host.
Result<UpdateAddress> check_update_address(std::string_view url, bool this_machine_only);

}  // namespace qm::shell::updater
