/*
 * Compares the page compiled into the test program with the fixture folder it was generated from,
 * which must therefore exist when the tests run. A path is looked up with find_page_file and the
 * entry found is unpacked with decompress_page_file. The remaining tests cover damaged entries,
 * media types and the policy text that carries the script hash.
 */
#include "page_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "content_policy.h"
#include "page_embedding.h"

namespace orvanta {
namespace {

// Binary mode keeps CR LF as stored. A file that can't be opened reads as an empty string, so it
// shows up as a content mismatch.
std::string read_fixture(const std::string& rel) {
  std::ifstream in(std::filesystem::path(ORVANTA_FIXTURE_PAGE) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program's page is generated from the fixture folder by the same build step as the shipped
// page: every file comes back byte for byte.
TEST(PageFiles, EveryFileOfTheFolderIsCarriedAndComesBackWhole) {
  const EmbeddedPage& page = embedded_page();
  const std::string_view paths[] = {"/app.js", "/fonts/Fixture.woff2", "/index.html", "/style.css"};
  // The equal count together with the lookups below proves that no further file is carried.
  ASSERT_EQ(page.files.size(), std::size(paths));
  for (const std::string_view path : paths) {
    const EmbeddedFile* file = find_page_file(page, path);
    ASSERT_NE(file, nullptr) << path;
    auto content = decompress_page_file(*file);
    ASSERT_TRUE(content) << content.error();
    // The leading slash has to go: joining a folder with an absolute path would discard the
    // folder.
    EXPECT_EQ(*content, read_fixture(std::string(path.substr(1)))) << path;
  }
}

TEST(PageFiles, ScriptHashIsOfTheScriptWithLfLineEnds) {
  const std::string script = read_fixture("app.js");
  // With plain LF in the fixture, both hashes below would agree even if line ends were never
  // normalized.
  ASSERT_NE(script.find("\r\n"), std::string::npos) << "the fixture script must use CR LF";
  EXPECT_EQ(embedded_page().script_hash_source, embed::script_hash_source(script));
  std::string lf = script;
  // This drops every CR, which equals normalizing only while each CR in the fixture stands before
  // an LF.
  std::erase(lf, '\r');
  EXPECT_EQ(embedded_page().script_hash_source, embed::script_hash_source(lf));
}

TEST(PageFiles, LookupIsExact) {
  const EmbeddedPage& page = embedded_page();
  struct Case {
    std::string_view path;
    const char* found;  // null: not served
  } cases[] = {
      {"/", "/index.html"},        {"/index.html", "/index.html"},
      {"index.html", nullptr},     {"/INDEX.HTML", nullptr},
      {"/index.html/", nullptr},   {"/fonts", nullptr},
      {"/../index.html", nullptr}, {"", nullptr},
      {"/app.js ", nullptr},       {"/fonts/Fixture.woff2", "/fonts/Fixture.woff2"},
  };
  // Only "/" is mapped to another path. Case, a trailing slash or space, a missing leading slash
  // and ".." segments each make the lookup fail, and a folder is not a file.
  for (const auto& c : cases) {
    const EmbeddedFile* file = find_page_file(page, c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(file, nullptr) << c.path;
    } else {
      ASSERT_NE(file, nullptr) << c.path;
      EXPECT_EQ(file->path, c.found);
    }
  }
}

TEST(PageFiles, DamagedDataIsAnError) {
  const std::uint8_t junk[] = {0x1b, 0x03, 0x00, 0xff, 0xee};
  const EmbeddedFile file{"/x.js", junk, 4};
  auto content = decompress_page_file(file);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error(), "Seitendatei /x.js ist besch\u00e4digt");

  // Data that decodes, but to another length than recorded, is damaged too.
  const EmbeddedFile* real = find_page_file(embedded_page(), "/style.css");
  ASSERT_NE(real, nullptr);
  // The change is made on a copy, so the page's own entry keeps its recorded length for other
  // tests.
  EmbeddedFile wrong_size = *real;
  wrong_size.size += 1;
  EXPECT_FALSE(decompress_page_file(wrong_size));
}

TEST(PageFiles, MediaTypes) {
  struct Case {
    std::string_view path;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/fonts/Onest-Bold.woff2", "font/woff2"},
      {"/fonts/OFL-Onest.txt", "text/plain; charset=utf-8"},
      {"/blob", "application/octet-stream"},
  };
  // A path without an extension, such as "/blob", falls back to the general binary type.
  for (const auto& c : cases) EXPECT_EQ(media_type_of(c.path), c.type) << c.path;
  EXPECT_TRUE(is_html_path("/index.html"));
  EXPECT_FALSE(is_html_path("/app.js"));
}

TEST(ContentPolicy, NamesTheScriptHashInScriptSrc) {
  EXPECT_EQ(content_security_policy("'sha256-abc='"),
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src ipc:");
  // An empty hash adds nothing to script-src, not even a space before the semicolon.
  EXPECT_EQ(content_security_policy(""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data:; font-src 'self'; connect-src ipc:");
}

}  // namespace
}  // namespace orvanta
