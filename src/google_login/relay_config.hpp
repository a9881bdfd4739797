#pragma once
// The Firebase settings a calling page hands to the sign-in relay, read from the JSON text it sends.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::google_login {

struct RelayConfig {
  std::string api_key;
  std::string auth_domain;
  std::string project_id;
};

// Reads an object with the string members "apiKey", "authDomain" and "projectId" (other members are skipped and
// dropped) or an array of exactly those three strings. The error is the reader's own text with its position, for
// example "missing field `apiKey` at line 1 column 2"; emptiness of the values is not judged here.
Result<RelayConfig> read_relay_config(std::string_view text);

}  // namespace qm::google_login
