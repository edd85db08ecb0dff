#include "orvanta/operator_key_text.h"

#include <string>

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// The Ed25519 public key example of RFC 8410, section 10.1.
constexpr std::string_view kBody = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
constexpr std::array<std::uint8_t, 32> kKey = {
    0x19, 0xbf, 0x44, 0x09, 0x69, 0x84, 0xcd, 0xfe, 0x85, 0x41, 0xba, 0xc1, 0x67, 0xdc, 0x3b, 0x96,
    0xc8, 0x50, 0x86, 0xaa, 0x30, 0xb6, 0xb6, 0xcb, 0x0c, 0x5c, 0x38, 0xad, 0x70, 0x31, 0x66, 0xe1};

std::string pem(std::string_view body, std::string_view eol = "\n",
                std::string_view label = "PUBLIC KEY") {
  return "-----BEGIN " + std::string(label) + "-----" + std::string(eol) + std::string(body) +
         std::string(eol) + "-----END " + std::string(label) + "-----";
}

TEST(OperatorKeyText, ReadsTheKeyWithEveryLineEnding) {
  for (std::string_view eol : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    const auto key = decode_operator_key_text(pem(kBody, eol));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, kKey);
  }
}

TEST(OperatorKeyText, AllowsExplanatoryTextBeforeTheBoundary) {
  EXPECT_TRUE(decode_operator_key_text("Operator key\n" + pem(kBody)).has_value());
  EXPECT_FALSE(decode_operator_key_text(std::string("Op\0erator\n", 10) + pem(kBody)).has_value());
  // The boundary must start a line.
  EXPECT_FALSE(decode_operator_key_text("Operator key " + pem(kBody)).has_value());
}

TEST(OperatorKeyText, RefusesAnotherDocumentBeforeThePublicKey) {
  const std::string key = pem(kBody);
  struct Case {
    const char* why;
    std::string before;
    bool accepted;
  } cases[] = {
      {"a private key first", pem(kBody, "\n", "PRIVATE KEY") + "\n", false},
      {"only its begin line", "-----BEGIN PRIVATE KEY-----\n", false},
      {"only an end line", "-----END EC PRIVATE KEY-----\r\n", false},
      {"a begin line without its closing dashes", "-----BEGIN PRIVATE KEY\r", false},
      {"an end line of a public key", "-----END PUBLIC KEY-----\n", true},
      {"dashes inside a sentence", "see -----BEGIN PRIVATE KEY----- below\n", true},
      {"plain text", "Schlüssel des Betreibers\n\n", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_operator_key_text(c.before + key).has_value(), c.accepted) << c.why;
  }
}

TEST(OperatorKeyText, RefusesEverythingElse) {
  const std::string body(kBody);
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"private key label", pem(kBody, "\n", "PRIVATE KEY")},
      {"other end label", "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END RSA PUBLIC KEY-----"},
      {"header line",
       "-----BEGIN PUBLIC KEY-----\nProc-Type: 4\n" + body + "\n-----END PUBLIC KEY-----"},
      {"empty body", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----"},
      {"no end boundary", "-----BEGIN PUBLIC KEY-----\n" + body},
      {"text after the end", pem(kBody) + "\nmore"},
      {"blank inside base64", pem(body.substr(0, 20) + " " + body.substr(20))},
      {"line split at 30", pem(body.substr(0, 30) + "\n" + body.substr(30))},
      {"missing padding", pem(body.substr(0, 59))},
      {"non-zero spare base64 bits", pem(body.substr(0, 58) + "F=")},
      {"trailing DER byte", pem("MCwwBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuEA")},
      {"not Ed25519 (X25519 oid)",
       pem("MCowBQYDK2VuAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=")},
      {"bit string with spare bits",
       pem("MCowBQYDK2VwAyEBGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=")},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_operator_key_text(c.text).has_value()) << c.why;
  }
}

}  // namespace
}  // namespace orvanta
