/*
 * Refuses a non-https address before checking for a launcher, so the refusal text comes first even
 * when no launcher exists.
 */
#include "shell/external_links.hpp"

namespace qm::shell {

Status open_external(std::string_view url, const UrlLauncher& launch) {
  if (!url.starts_with("https://")) return fail(std::string(kOnlyHttpsRefusal));
  if (!launch) return fail("no browser launcher is available");
  return launch(url);
}

}  // namespace qm::shell
