/*
 * Serves the asset URI scheme for WebKit. The handler reads the request's URI, path and Range
 * header, and leaves the decision to answer_asset_request with the scope registered alongside it.
 * A file answer is streamed from its descriptor, positioned at the answer's offset and cut to its
 * length by a bounded stream; every other answer gets an empty body. register_asset_scheme
 * allocates the scope once and marks the scheme secure and CORS-enabled in the context's security
 * manager.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "shell/asset_protocol.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/gtk/bounded_stream.hpp"

namespace qm::shell::gtk {
namespace {

struct AssetScope {
  std::vector<std::string> patterns;
  std::filesystem::path app_data_dir;
};

// Any status other than the four listed gets the reason phrase "Forbidden".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Forbidden";
  }
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scope = *static_cast<const AssetScope*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string_view> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;

  // The page module only ever addresses "asset://localhost/<path>".
  const std::string expected_prefix = std::string(kAssetScheme) + "://localhost/";
  AssetAnswer answer;
  // A URI outside that prefix is never resolved against disk. It gets the default answer with only
  // the CORS origin header added.
  if (uri && path && std::string_view(uri).starts_with(expected_prefix))
    answer = answer_asset_request(path, range, scope.patterns, scope.app_data_dir, kAppOrigin);
  else
    answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));

  GInputStream* body = nullptr;
  gint64 length = 0;
  if (answer.file && (answer.status == 200 || answer.status == 206)) {
    // A failed seek replaces the file answer with a default one, so no bytes are sent from the
    // wrong position.
    if (::lseek(answer.file.get(), static_cast<off_t>(answer.offset), SEEK_SET) < 0) {
      answer = AssetAnswer{};
      answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    } else {
      // The Unix stream takes ownership of the released descriptor (close_fd TRUE). The bounded
      // stream holds its own reference to it, so the local reference is dropped.
      GInputStream* file = g_unix_input_stream_new(answer.file.release(), TRUE);
      body = bounded_input_stream_new(file, answer.length);
      g_object_unref(file);
      length = static_cast<gint64>(answer.length);
    }
  }
  // Answers without a file, or with a status other than 200 or 206, get an empty memory stream and
  // length 0.
  if (!body) body = g_memory_input_stream_new();

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason_phrase(answer.status));
  if (!answer.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::vector<std::string> scope,
                           std::filesystem::path app_data_dir) {
  // Lives as long as the web context, which lives as long as the process.
  auto* data = new AssetScope{std::move(scope), std::move(app_data_dir)};
  const std::string scheme(kAssetScheme);
  // No destroy notify is passed, so the scope data is never freed.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset_scheme, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qm::shell::gtk
