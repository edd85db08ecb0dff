// The page files carried inside the program, Brotli-compressed when the program was built, and
// the hash source of the page script that the content security policy names.
//
// The data is constant and lives for the whole process; the functions are pure and may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvanta {

struct EmbeddedFile {
  std::string_view path;                     // from the page's root, e.g. "/fonts/a.woff2"
  std::span<const std::uint8_t> compressed;  // Brotli (RFC 7932)
  std::size_t size = 0;                      // bytes once decompressed
};

struct EmbeddedPage {
  std::span<const EmbeddedFile> files;  // sorted by path
  // "'sha256-…'": base64 SHA-256 of the page script "app.js" with every CR LF turned into LF.
  std::string_view script_hash_source;
};

// The page of this program, generated from its page folder when the program is built.
const EmbeddedPage& embedded_page();

// The file served for `path` ("/" means "/index.html"), or null. Paths match exactly.
const EmbeddedFile* find_page_file(const EmbeddedPage& page, std::string_view path);

// The file's content; the error names a file whose data does not decompress to its size.
std::expected<std::string, std::string> decompress_page_file(const EmbeddedFile& file);

// The media type sent with `path`, by its extension; "application/octet-stream" when unknown.
std::string_view media_type_of(std::string_view path);

// Whether `path` is an HTML file, which is sent with the content security policy.
bool is_html_path(std::string_view path);

}  // namespace orvanta
