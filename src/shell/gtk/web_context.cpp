#include "shell/gtk/web_context.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "shell/bridge_protocol.hpp"

namespace qm::shell::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

#ifdef QM_TEST_HOOKS
std::atomic<bool> page_loads_held{false};
#endif

// Serves our pages: only the host "localhost", the asset table's fallbacks for the path, the type of the file
// actually served.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
#ifdef QM_TEST_HOOKS
  if (page_loads_held) {
    g_object_ref(request);  // kept, never answered
    return;
  }
#endif
  const auto& assets = *static_cast<const config::AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_allowed_navigation(uri) || std::string_view(uri).starts_with("about:")) {
    finish_not_found(request, "not one of our pages");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
  std::string path = decoded ? decoded : (raw_path ? raw_path : "/");
  g_free(decoded);

  auto asset = config::resolve_page_asset(assets, path);
  if (!asset) {
    finish_not_found(request, "page not found");
    return;
  }
  const std::string mime(config::mime_type_for(asset->path));
  const gsize size = asset->bytes.size();
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Also as a header, so scripts reading the response (fetch) see the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

Result<WebKitWebContext*> make_web_context(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& cache_dir, const config::AssetTable& assets) {
  const std::string data = (data_dir / "webview").string();
  const std::string cache = (cache_dir / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  if (!manager) return fail("the website data manager could not be created");
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) return fail("the web context could not be created");

  // Our pages are local and small; no need for the browser-sized memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_scheme,
                                         const_cast<config::AssetTable*>(&assets), nullptr);
  // Secure: pages need a secure context (crypto.subtle, randomUUID). CORS: fetch() of our own files.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

WebKitSettings* make_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A page restored from the back/forward cache would still hold the secret of its first load, which the
  // bridge no longer accepts; every navigation makes a fresh document instead.
  webkit_settings_set_enable_page_cache(settings, FALSE);
#ifdef QM_TEST_HOOKS
  if (const char* console = std::getenv("QM_PAGE_CONSOLE"); console && *console)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  return settings;
}

#ifdef QM_TEST_HOOKS
void hold_page_loads() { page_loads_held = true; }
#endif

void install_default_icon(const config::AssetTable& assets) {
  auto png = assets.get("/quillmora-mark.png");
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                               nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  }
  g_object_unref(loader);
}

}  // namespace qm::shell::gtk
