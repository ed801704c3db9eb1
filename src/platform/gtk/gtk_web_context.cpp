// The web context every window shares: website data in the user's folders, the embedded pages
// served from the program's own scheme with their security policy, and the development
// certificate of the stand-in service.
#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "core/embedded_pages.h"
#include "core/url.h"
#include "platform/gtk/gtk_shell_internal.h"
#include "platform/files.h"

namespace amb {

void GtkShellCallbacks::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedPage page = serve_embedded(path ? path : "", shell->options_.service_origin);
  const gsize size = page.body.size();
  GBytes* bytes = g_bytes_new(page.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!page.csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
  // Every load needs its own nonce.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* GtkShell::web_context() {
  if (context_) return context_;
  const std::string data_dir = user_data_dir() / "web";
  const std::string cache_dir =
      (std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier / "web").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Chosen from measurements with bench/side-by-side.sh, idle on the chat page and after reading
  // through a long conversation. The web browser's cache model: the document models saved
  // nothing measurable (within 3 MiB), and the document viewer's would also drop the disk cache
  // the service's scripts come from at every start. Memory-pressure thresholds stay WebKit's:
  // even a limit of 80 MB checked every 2 s freed nothing there. What did save memory is drawing
  // without GPU compositing (GtkShell::create_window).
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // Keep the service login across restarts.
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_),
                                               (data_dir + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  g_signal_connect(context_, "download-started",
                   G_CALLBACK(GtkShellCallbacks::on_download_started), this);

  const std::string scheme(config::kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), GtkShellCallbacks::serve_page,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (!options_.dev_ca_pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(options_.dev_ca_pem.c_str(), -1, &error);
    auto origin = parse_origin(options_.service_origin);
    if (cert && origin) {
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, origin->host.c_str());
      g_object_unref(cert);
    } else if (error) {
      std::fprintf(stderr, "ambrisa: development certificate ignored: %s\n", error->message);
      g_error_free(error);
    }
  }
  return context_;
}

std::string GtkShell::resolve_url(std::string_view url) const {
  if (parse_url(url)) return std::string(url);
  return std::string(config::kAssetUrlPrefix) + std::string(url);
}

}  // namespace amb
