#include "page_scheme.h"

#include <libsoup/soup.h>

#include "app_identity.h"
#include "content_policy.h"

namespace orvanta {
namespace {

struct SchemeData {
  const EmbeddedPage* page;
  std::string policy;
};

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the page's own host is served: another host under the scheme is another origin.
  const EmbeddedFile* file = nullptr;
  if (path != nullptr && uri.starts_with(page_address(""))) file = find_page_file(*data.page, path);
  if (file == nullptr) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, std::string(uri) + " nicht gefunden");
    return;
  }
  auto content = decompress_page_file(*file);
  if (!content) {
    finish_error(request, G_IO_ERROR_FAILED, content.error());
    return;
  }

  auto* owned = new std::string(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(media_type_of(file->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (is_html_path(file->path)) {
    soup_message_headers_append(headers, "Content-Security-Policy", data.policy.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string page_address(std::string_view file) {
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(file);
}

void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page) {
  const std::string scheme(kPageScheme);
  auto* data = new SchemeData{&page, content_security_policy(page.script_hash_source)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace orvanta
