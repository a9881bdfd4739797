#pragma once
// Addresses that open outside the program, in the user's default browser.
#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace qm::shell {

inline constexpr std::string_view kOnlyHttpsRefusal = "only https URLs can be opened";

// Hands an address to the system; the error is the system's own text.
using UrlLauncher = std::function<Status(std::string_view url)>;

// Opens an https address: anything whose first 8 bytes are not exactly "https://" is refused with
// kOnlyHttpsRefusal and nothing is launched; nothing else about the address is looked at. A launch failure is the
// launcher's text alone.
Status open_external(std::string_view url, const UrlLauncher& launch);

// The platform's launcher: the handler registered for the address's scheme gets the address whole and
// unaltered as one argument, never through a command line. Returns once the system accepted. Any thread.
Status open_url_in_browser(std::string_view url);

}  // namespace qm::shell
