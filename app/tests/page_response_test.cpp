/*
 * Checks how a request for the page becomes a status, content type, body and policy. The address
 * decides whether the request belongs to the page host, and the path picks the file. A file found
 * gives 200, an unknown path or foreign host 404, and a file that fails to decompress 500.
 */
#include "page_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvanta {
namespace {

std::string read_fixture(const std::string& rel) {
  // Bodies are compared byte for byte, font included, so the file is read without line end
  // translation.
  std::ifstream in(std::filesystem::path(ORVANTA_FIXTURE_PAGE) / rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A short text unlike the full policy shows that the answer passes on the policy it was given.
constexpr std::string_view kPolicy = "default-src 'self'";

TEST(PageResponse, TheDocumentIsTheIndexOfThePageHost) {
  EXPECT_EQ(page_document_address(), "orvanta://localhost/index.html");
  EXPECT_EQ(page_address("app.js"), "orvanta://localhost/app.js");
}

// Every answer carries the policy, whatever it is: a file, an unknown path, another host.
TEST(PageResponse, EveryAnswerCarriesThePolicy) {
  struct Case {
    const char* uri;
    const char* path;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"orvanta://localhost/index.html", "/index.html", 200, "text/html; charset=utf-8",
       read_fixture("index.html")},
      {"orvanta://localhost/app.js", "/app.js", 200, "text/javascript; charset=utf-8",
       read_fixture("app.js")},
      {"orvanta://localhost/style.css", "/style.css", 200, "text/css; charset=utf-8",
       read_fixture("style.css")},
      {"orvanta://localhost/fonts/Fixture.woff2", "/fonts/Fixture.woff2", 200, "font/woff2",
       read_fixture("fonts/Fixture.woff2")},
      {"orvanta://localhost/nowhere.html", "/nowhere.html", 404, "text/plain; charset=utf-8",
       "orvanta://localhost/nowhere.html nicht gefunden"},
      {"orvanta://localhost/fonts", "/fonts", 404, "text/plain; charset=utf-8",
       "orvanta://localhost/fonts nicht gefunden"},
      {"orvanta://elsewhere/index.html", "/index.html", 404, "text/plain; charset=utf-8",
       "orvanta://elsewhere/index.html nicht gefunden"},
      {"orvanta://localhostx/index.html", "/index.html", 404, "text/plain; charset=utf-8",
       "orvanta://localhostx/index.html nicht gefunden"},
  };
  // The last two rows pair a path that exists with a foreign host, so their 404 can only come from
  // the address. "localhostx" shows that starting with the right host name is not enough. The
  // message repeats the whole address, not just the path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const PageResponse answer = answer_page_request(embedded_page(), kPolicy, c.uri, c.path);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.policy, kPolicy);
  }
}

TEST(PageResponse, ADamagedFileIsAnErrorWithThePolicy) {
  static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff};
  // The page only refers to these arrays, so both must live until the answer is built. Three
  // garbage bytes cannot unpack to the recorded 10.
  const EmbeddedFile files[] = {{.path = "/index.html", .compressed = kGarbage, .size = 10}};
  const EmbeddedPage page{.files = files, .script_hash_source = ""};
  const PageResponse answer =
      answer_page_request(page, kPolicy, "orvanta://localhost/index.html", "/index.html");
  // The entry exists, so the answer is a server error and not a 404.
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "Seitendatei /index.html ist besch\u00e4digt");
  EXPECT_EQ(answer.policy, kPolicy);
}

}  // namespace
}  // namespace orvanta
