/*
 * Answers the web view's requests for the page's own scheme out of the embedded page.
 * register_page_scheme builds one SchemeData per registration, and WebKit hands it to serve with
 * each request. serve leaves status, body, type and policy to answer_page_request and then only
 * wraps that answer in WebKit and libsoup objects.
 */
#include "page_scheme.h"

#include <libsoup/soup.h>

#include "app_identity.h"
#include "content_policy.h"

namespace orvanta {
namespace {

// Belongs to the context's registration, whose destroy callback deletes it; `page` is only
// borrowed.
struct SchemeData {
  const EmbeddedPage* page;
  std::string policy;
};

// Every request is answered with a response of our own, a missing file too: WebKit's error page
// for a failed request would be a document of the scheme without the policy.
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& data = *static_cast<const SchemeData*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse answer = answer_page_request(*data.page, data.policy, uri != nullptr ? uri : "",
                                            path != nullptr ? path : "");

  // The body moves to the heap so that the GBytes can point into it without a copy; the string is
  // deleted when the last reference to the bytes goes.
  auto* owned = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", answer.policy.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references are dropped: the response holds the stream and the stream
  // holds the bytes, so the body lives until WebKit is done with it.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const EmbeddedPage& page) {
  const std::string scheme(kPageScheme);
  auto* data = new SchemeData{&page, content_security_policy(page.script_hash_source)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace orvanta
