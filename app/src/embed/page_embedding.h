// Build-time side of the embedded page: reads the page folder, compresses each file with Brotli,
// computes the script's hash source and writes the C++ source that carries it all.
//
// Used by the build tool orvanta-embed only; nothing here runs inside the program.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::embed {

struct SourceFile {
  std::string path;     // from the folder's root, with "/" separators and a leading "/"
  std::string content;  // the bytes as stored
};

// Every regular file below `dir`, sorted by path. Files and folders whose name begins with "."
// are left out.
std::expected<std::vector<SourceFile>, std::string> read_page_folder(
    const std::filesystem::path& dir);

// `text` with every CR LF pair turned into LF; a lone CR stays.
std::string normalize_line_ends(std::string_view text);

// "'sha256-{base64 of SHA-256}'" over `script` after normalize_line_ends.
std::string script_hash_source(std::string_view script);

// Brotli at the highest quality; text and font files get the encoder's matching mode.
std::expected<std::string, std::string> brotli_compress(std::string_view path,
                                                        std::string_view data);

// The C++ source that defines `orvanta::embedded_page()` over `files`. The folder must hold
// "/index.html" and "/app.js".
std::expected<std::string, std::string> render_page_source(const std::vector<SourceFile>& files);

// The C++ source that defines `std::span<const std::uint8_t> {qualified_name}()` returning
// `bytes`; `qualified_name` may carry namespaces ("orvanta::tray_image_png").
std::string render_blob_source(std::string_view qualified_name, std::string_view bytes);

}  // namespace orvanta::embed
