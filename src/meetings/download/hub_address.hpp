#pragma once
// Where the model hub is and how a snapshot's listing and files are addressed on it.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "meetings/models/model_identity.hpp"

namespace qm::meetings {

// The hub this program was built for (the build setting QM_MODEL_HUB_URL).
std::string_view default_model_hub_url();

struct HubAddress {
  std::string base;         // scheme://host[:port], no trailing slash
  bool plain_http = false;  // http is accepted only for a hub on this machine (tests, local mirrors)
};

// Accepts https anywhere and http only on a loopback host, so nothing of the download travels in clear over a
// network. The error names the refused address.
Result<HubAddress> parse_hub_address(std::string_view url);

// "/api/models/" + repository + "/tree/" + revision, after the base.
std::string listing_url(const HubAddress& hub, const ModelIdentity& identity);
// "/" + repository + "/resolve/" + revision + "/" + the listed path, each segment of the path percent-encoded.
std::string file_url(const HubAddress& hub, const ModelIdentity& identity, std::string_view listed_path);

// Percent-encodes what a URL path segment cannot carry as is (space, "#", "?", "%", bytes above 0x7F…), keeping
// "/" between segments. Ordinary file names come out unchanged.
std::string encode_url_path(std::string_view path);

}  // namespace qm::meetings
