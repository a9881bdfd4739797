// The platform's launcher for addresses: GIO finds the handler registered for the scheme (the default browser for
// http and https) and starts it with the address as one argument, never through a command line.
#include <gio/gio.h>

#include <string>

#include "shell/external_links.hpp"

namespace qm::shell {

Status open_url_in_browser(std::string_view url) {
  // A C string would end at a NUL and hand over a shorter address than the one asked for.
  if (url.find('\0') != std::string_view::npos) return fail("the address holds a NUL byte");
  const std::string address(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string reason = error && error->message ? error->message : "the system could not open the address";
  g_clear_error(&error);
  return fail(std::move(reason));
}

}  // namespace qm::shell
