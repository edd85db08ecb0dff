// The stored form of the node identity.
#include <string>

#include <gtest/gtest.h>

#include "orvanta/identity.h"

namespace orvanta {
namespace {

// Spliced between raw string pieces in the expected texts below, so the long value is not spelled
// out in each.
const std::string kKey(64, 'a');

TEST(IdentityJsonTest, WritesTheFourKeysCompactly) {
  const Identity named{"dev-1", "tok", kKey, "anna"};
  EXPECT_EQ(named.to_json(), R"({"device_id":"dev-1","node_token":"tok","secret_key":")" + kKey +
                                 R"(","username":"anna"})");
  // A missing user name is written as null rather than left out, so the text always carries four
  // keys.
  const Identity unnamed{"dev-1", "tok", kKey, std::nullopt};
  EXPECT_EQ(unnamed.to_json(), R"({"device_id":"dev-1","node_token":"tok","secret_key":")" + kKey +
                                   R"(","username":null})");
}

TEST(IdentityJsonTest, EscapesStringsAndReadsThemBack) {
  const Identity identity{"d\"1\\", "t\n\x01", kKey, "J\xC3\xBCrgen"};
  const std::string text = identity.to_json();
  // Quote, backslash and control characters are escaped, while ü stays as its two UTF-8 bytes. The
  // last piece is an ordinary literal because a raw string would not turn \xC3\xBC into bytes.
  EXPECT_EQ(text, R"({"device_id":"d\"1\\","node_token":"t\n\u0001","secret_key":")" + kKey +
                      "\",\"username\":\"J\xC3\xBCrgen\"}");
  const auto read = Identity::from_json(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, identity);
}

TEST(IdentityJsonTest, ReadsTheStoredForms) {
  const Identity named{"d", "n", kKey, "u"};
  const Identity unnamed{"d", "n", kKey, std::nullopt};
  // The object form takes its keys in any order, skips unknown ones, and treats an absent user
  // name like null. The array form goes by position and needs its fourth element, even if that is
  // null. Blanks and line breaks around the value are allowed.
  const std::vector<std::pair<std::string, Identity>> cases = {
      {unnamed.to_json(), unnamed},
      {named.to_json() + "\n", named},
      {R"({"device_id":"d","node_token":"n","secret_key":")" + kKey + R"("})", unnamed},
      {R"({"secret_key":")" + kKey + R"(","extra":{"a":[1]},"node_token":"n","device_id":"d"})",
       unnamed},
      {R"(["d","n",")" + kKey + R"(","u"])", named},
      {" [ \"d\" , \"n\" , \"" + kKey + "\" , null ]\r\n", unnamed},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto read = Identity::from_json(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, expected);
  }
}

TEST(IdentityJsonTest, RefusesWhatIsNotAnIdentity) {
  // Columns count bytes from 1. A wrong value is reported at its last byte: in the null case the
  // value fills columns 31 to 34, so the message says 34. Trailing characters are reported at the
  // first extra byte: the first object ends at column 51, so the second brace is at 52. Empty
  // input gives column 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"device_id":"d","device_id":"e","node_token":"n","secret_key":"k"})",
       "duplicate field `device_id` at line 1 column 28"},
      {R"({"device_id":"d","node_token":5,"secret_key":"k"})",
       "invalid type: integer `5`, expected a string at line 1 column 31"},
      {R"({"device_id":"d","node_token":null,"secret_key":"k"})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"device_id":"d","node_token":"n","secret_key":"k","username":7})",
       "invalid type: integer `7`, expected a string at line 1 column 63"},
      {R"({"device_id":"d","node_token":"n"})", "missing field `secret_key` at line 1 column 34"},
      {R"({"device_id":"d","node_token":"n","secret_key":"k"}{})",
       "trailing characters at line 1 column 52"},
      {R"({"device_id":"d","node_token":"n","secret_key":"k"} {"device_id":"e"})",
       "trailing characters at line 1 column 53"},
      {"\xEF\xBB\xBF{\"device_id\":\"d\",\"node_token\":\"n\",\"secret_key\":\"k\"}",
       "expected value at line 1 column 1"},
      {R"(["d","n","k"])",
       "invalid length 3, expected struct Identity with 4 elements at line 1 column 13"},
      {R"(["d","n","k",null,"x"])", "trailing characters at line 1 column 19"},
      {R"("d")", "invalid type: string \"d\", expected struct Identity at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto read = Identity::from_json(text);
    ASSERT_FALSE(read.has_value());
    // The whole message is compared, so a change of wording or position fails here.
    EXPECT_EQ(read.error(), error);
  }
}

}  // namespace
}  // namespace orvanta
