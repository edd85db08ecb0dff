/*
 * Takes a page folder through the steps that turn it into C++ source: reading the files,
 * normalizing line ends, hashing the script, compressing each file and rendering the text.
 * Compression is checked through decompress_page_file, so writer and reader are tested as a pair.
 * The folder tests share a fixture that gives each test its own temporary directory.
 */
#include "page_embedding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "page_files.h"

namespace orvanta::embed {
namespace {

TEST(PageEmbedding, LineEndsBecomeLf) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb", "a\rb"},          // a lone CR stays
      {"a\r\r\nb", "a\r\nb"},    // only the CR right before LF goes
      {"a\n\rb\r", "a\n\rb\r"},  // LF CR is no pair
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_line_ends(c.in), c.out) << c.in;
}

TEST(PageEmbedding, ScriptHashIsOverTheTextWithLfLineEnds) {
  struct Case {
    std::string_view script;
    std::string_view source;
  } cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"a\nb\n", "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='"},
      {"a\r\nb\r\n", "'sha256-kRFp3arxRq/1OfWMJsSJrzuJLf8P4oPBwmTGWuWqWaI='"},
      {"x\ry\r\n", "'sha256-UhAWnaSeJwT3spO3KlYlF/xmPwu7mqgHRlXh7a5FIW4='"},
  };
  // Rows two and three expect one hash, since "a\r\nb\r\n" is hashed as "a\nb\n". In the last row
  // the lone CR stays part of the hashed text.
  for (const auto& c : cases) EXPECT_EQ(script_hash_source(c.script), c.source) << c.script;
}

TEST(PageEmbedding, CompressedFilesDecompressToTheirBytes) {
  // The fixed seed yields the same bytes on every run, so a failure can be repeated. Random bytes
  // barely shrink, while the run of 'z' below shrinks a lot.
  std::mt19937 random(7);
  std::string binary(70'000, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  const std::pair<std::string_view, std::string> cases[] = {
      {"/index.html", "<!doctype html><p>gr\xc3\xbc\xc3\x9f dich</p>"},
      {"/empty.txt", ""},
      {"/fonts/a.woff2", binary},
      {"/data.bin", std::string(100'000, 'z')},
  };
  for (const auto& [path, content] : cases) {
    auto compressed = brotli_compress(path, content);
    ASSERT_TRUE(compressed) << path;
    // The entry only points into compressed, which must outlive it. The last field is the length
    // before compression, which decompression checks its result against.
    const EmbeddedFile file{
        path,
        {reinterpret_cast<const std::uint8_t*>(compressed->data()), compressed->size()},
        content.size()};
    auto back = decompress_page_file(file);
    ASSERT_TRUE(back) << path << ": " << back.error();
    EXPECT_EQ(*back, content) << path;
  }
}

class PageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test processes that run at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("orvanta-page-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& rel, const std::string& content) {
    const auto path = dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the folder is read.
    std::ofstream(path, std::ios::binary) << content;
  }
  std::filesystem::path dir_;
};

TEST_F(PageFolder, ReadsEveryFileSortedAndLeavesHiddenOnesOut) {
  // Files are written out of order, so the sorted result must come from the reader.
  write("index.html", "<p>");
  write("app.js", "1;");
  write("fonts/B.woff2", "b");
  write("fonts/A.woff2", "a");
  // The name x has no dot; it is left out because its folder is hidden.
  write(".cache/x", "hidden");
  write(".editorconfig", "hidden");
  auto files = read_page_folder(dir_);
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/app.js", "/fonts/A.woff2", "/fonts/B.woff2",
                                             "/index.html"}));
  EXPECT_EQ(files->front().content, "1;");
}

TEST_F(PageFolder, MissingFolderIsAnError) { EXPECT_FALSE(read_page_folder(dir_ / "absent")); }

TEST(PageEmbedding, PageSourceNeedsIndexAndScript) {
  const std::vector<SourceFile> no_index{{"/app.js", "1;"}};
  const std::vector<SourceFile> no_script{{"/index.html", "<p>"}};
  const std::vector<SourceFile> both{{"/app.js", "1;"}, {"/index.html", "<p>"}};
  EXPECT_EQ(render_page_source(no_index).error(), "page has no index.html");
  EXPECT_EQ(render_page_source(no_script).error(), "page has no app.js");
  auto source = render_page_source(both);
  ASSERT_TRUE(source);
  EXPECT_NE(source->find(script_hash_source("1;")), std::string::npos);
  EXPECT_NE(source->find("\"/index.html\""), std::string::npos);
}

TEST(PageEmbedding, BlobSourceNamesItsFunction) {
  const std::string source = render_blob_source("orvanta::tray_image_png", "\x01\xff");
  EXPECT_NE(source.find("namespace orvanta {"), std::string::npos);
  EXPECT_NE(source.find("std::span<const std::uint8_t> tray_image_png()"), std::string::npos);
  // The byte 0xff must come out as two hex digits, not as a sign-extended negative char.
  EXPECT_NE(source.find("0x01,0xff,"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::embed
