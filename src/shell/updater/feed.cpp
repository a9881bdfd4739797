/*
 * Reads the release feed and vets update addresses. parse_feed bounds the nesting depth before
 * parsing and keeps the whole parsed document. It then checks the version, the optional notes and
 * date, and the entry for one platform key, returning at the first problem with a Portuguese
 * reason prefixed by bad_feed. check_update_address parses a URL with libcurl's URL API and
 * decides from its scheme and host alone. platform_key is fixed at compile time from the target
 * architecture.
 */
#include "shell/updater/feed.hpp"

#include <curl/curl.h>

#include <memory>

#include "common/bounded_json.hpp"
#include "shell/updater/release_version.hpp"

namespace qm::shell::updater {
namespace {

// The document is far shallower than this; the whole of it goes to the page with the offer, and a value nested
// deep enough would exhaust the stack of the recursive copy and dump on the way.
constexpr std::size_t kMaxFeedNesting = 64;

Result<ReleaseFeed> bad_feed(std::string why) { return fail("feed de atualização inválido: " + std::move(why)); }

// Returns a pointer into the object, or null when the key is absent; the caller must keep the
// object alive while it uses the pointer.
const OrderedJson* member(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text member, or nothing when it is absent or null; any other kind is an error.
Result<std::optional<std::string>> optional_text(const OrderedJson& object, const char* key) {
  const OrderedJson* value = member(object, key);
  // An absent member and a null one both give an empty optional, so a feed may write "notes":
  // null.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(std::string("`") + key + "` não é um texto");
  return std::optional<std::string>(value->get<std::string>());
}

struct UrlHandle {
  // curl_url can return null when memory runs out. The destructor then skips cleanup, and
  // check_update_address refuses the address.
  CURLU* handle = curl_url();
  ~UrlHandle() {
    if (handle) curl_url_cleanup(handle);
  }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // The text libcurl allocates is copied and then given back with curl_free. A missing part, such
  // as a URL without a host, gives nothing.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-other";
#endif
}

Result<ReleaseFeed> parse_feed(std::string_view text, std::string_view platform) {
  ReleaseFeed feed;
  // The depth is measured on the raw text, so an over-deep document is refused without ever being
  // parsed.
  if (json_nesting_depth(text) > kMaxFeedNesting)
    return bad_feed("aninhado além de " + std::to_string(kMaxFeedNesting) + " níveis");
  try {
    feed.raw = OrderedJson::parse(text);
  } catch (const OrderedJson::exception&) {
    return bad_feed("não é JSON");
  }
  if (!feed.raw.is_object()) return bad_feed("não é um objeto JSON");
  const OrderedJson* version = member(feed.raw, "version");
  if (!version || !version->is_string()) return bad_feed("falta `version`");
  feed.version = version->get<std::string>();
  auto parsed = parse_release_version(feed.version);
  if (!parsed) return bad_feed("`version` não é uma versão semântica: " + feed.version);
  feed.parsed_version = *parsed;
  auto notes = optional_text(feed.raw, "notes");
  if (!notes) return bad_feed(notes.error());
  feed.notes = std::move(*notes);
  auto date = optional_text(feed.raw, "pub_date");
  if (!date) return bad_feed(date.error());
  feed.pub_date = std::move(*date);

  const OrderedJson* platforms = member(feed.raw, "platforms");
  if (!platforms || !platforms->is_object()) return bad_feed("falta `platforms`");
  // The key is copied to a std::string because a string_view need not end in a NUL.
  const OrderedJson* entry = member(*platforms, std::string(platform).c_str());
  if (!entry) return bad_feed("não há pacote para " + std::string(platform));
  if (!entry->is_object()) return bad_feed("o pacote para " + std::string(platform) + " não é um objeto");
  const OrderedJson* url = member(*entry, "url");
  const OrderedJson* signature = member(*entry, "signature");
  // An empty url or signature counts as missing.
  if (!url || !url->is_string() || url->get_ref<const std::string&>().empty())
    return bad_feed("o pacote para " + std::string(platform) + " não tem `url`");
  if (!signature || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return bad_feed("o pacote para " + std::string(platform) + " não tem `signature`");
  feed.url = url->get<std::string>();
  feed.signature = signature->get<std::string>();
  return feed;
}

Result<UpdateAddress> check_update_address(std::string_view url, bool this_machine_only) {
  auto refuse = [&](const char* why) {
    return fail("endereço de atualização recusado (" + std::string(why) + "): " + std::string(url));
  };
  UrlHandle parsed;
  if (!parsed.handle) return refuse("sem memória");
  const std::string text(url);
  if (curl_url_set(parsed.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return refuse("não é um endereço");
  auto scheme = url_part(parsed.handle, CURLUPART_SCHEME);
  auto host = url_part(parsed.handle, CURLUPART_HOST);
  if (!scheme || !host) return refuse("não é um endereço");
  if (*scheme != "https" && (*scheme != "http" || !this_machine_only)) return refuse("só https");
  if (this_machine_only && *host != "127.0.0.1" && *host != "[::1]" && *host != "localhost")
    return refuse("numa versão de teste, só este computador");
  // The address is returned as the caller gave it, not as libcurl parsed it.
  return UpdateAddress{text, *scheme == "http"};
}

}  // namespace qm::shell::updater
