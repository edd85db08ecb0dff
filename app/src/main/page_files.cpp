/*
 * Finds an embedded file by request path, inflates it with Brotli and derives its media type from
 * the path's suffix. A caller first looks up an entry and then passes it to the decompressor,
 * which builds a new string on each call and caches nothing.
 */
#include "page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orvanta {

const EmbeddedFile* find_page_file(const EmbeddedPage& page, std::string_view path) {
  if (path == "/") path = "/index.html";
  // The binary search relies on the table being in the byte order of string_view's "<"; an entry
  // out of order could be missed. It stops at the first path not less than the wanted one, so the
  // equality test below is what rejects a near neighbour.
  const auto it = std::lower_bound(
      page.files.begin(), page.files.end(), path,
      [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  if (it == page.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_page_file(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. Data that would inflate
  // beyond the stated size fails in the decoder; data that comes out shorter succeeds there and is
  // caught by the size comparison.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected("Seitendatei " + std::string(file.path) + " ist besch\u00e4digt");
  }
  return out;
}

std::string_view media_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
  }};
  // No extension in the table is a suffix of another, so the order of the entries does not matter:
  // "/a.json" does not end with ".js". The match is case-sensitive.
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) { return path.ends_with(".html"); }

}  // namespace orvanta
