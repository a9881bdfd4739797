#pragma once
// The page the sign-in relay serves to the default browser: Firebase's Google sign-in by redirect, then a POST of
// the Google ID token (or the failure) back to the relay together with the relay's state.
#include <string>
#include <string_view>

#include "google_login/relay_config.hpp"

namespace qm::google_login {

// Makes JSON text safe inside a <script> element: "<" and ">" become \u003c and \u003e (so "</script>" and
// "<!--" cannot end or change the script), U+2028 and U+2029 become \u2028 and \u2029. Nothing else changes.
std::string escape_json_for_html(std::string_view json);

// The whole page for one GET; the same inputs always give the same text.
std::string render_relay_page(const RelayConfig& config, std::string_view state);

}  // namespace qm::google_login
