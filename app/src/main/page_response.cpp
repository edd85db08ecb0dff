/*
 * Turns one request into a complete response value: address check, table lookup, decompression,
 * then media type. Each failure returns early with its own status and a plain-text body, so a
 * caller handles all outcomes alike.
 */
#include "page_response.h"

#include "app_identity.h"

namespace orvanta {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

std::string page_address(std::string_view file) {
  return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(file);
}

std::string page_document_address() { return page_address(kMainWindow.content); }

PageResponse answer_page_request(const EmbeddedPage& page, std::string_view policy,
                                 std::string_view uri, std::string_view path) {
  // The policy is set before any branch, so the error answers carry it too. The status keeps its
  // default of 200 unless a branch below changes it.
  PageResponse response{.policy = std::string(policy)};
  // Another host under the scheme would be another origin: nothing is served there.
  const EmbeddedFile* file =
      uri.starts_with(page_address("")) ? find_page_file(page, path) : nullptr;
  // The prefix tested above ends in "/", so a longer host name that merely begins with the page's
  // host does not match.
  if (file == nullptr) {
    response.status = 404;
    response.content_type = kPlainText;
    response.body = std::string(uri) + " nicht gefunden";
    return response;
  }
  auto content = decompress_page_file(*file);
  if (!content) {
    response.status = 500;
    response.content_type = kPlainText;
    response.body = content.error();
    return response;
  }
  // Uses the entry's path rather than the requested one: "/" has no extension, while its entry
  // "/index.html" gives text/html.
  response.content_type = media_type_of(file->path);
  response.body = std::move(*content);
  return response;
}

}  // namespace orvanta
