// The blob rules of the keyring store, on a vault held in memory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

const Identity kIdentity{
    .device_id = "dev-1",
    .node_token = "tok",
    .secret_key = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f",
    .username = "J\xc3\xbcrgen \xf0\x9f\x98\x80"};

// The low byte goes first: ü, 0x00FC, becomes FC 00, and the surrogate 0xD83D becomes 3D D8. No
// byte order mark and no terminator are added.
std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// Widens each byte to a unit of its own, so only ASCII keeps its meaning. The bytes of a longer
// UTF-8 character become separate units, none of them a surrogate, and the text still decodes.
std::vector<std::uint8_t> ascii_as_utf16le(std::string_view text) {
  return utf16le(std::u16string(text.begin(), text.end()));
}

// Passes everything on to a vault in memory and keeps the last credential written.
class RecordingVault final : public CredentialVault {
 public:
  std::expected<std::vector<std::uint8_t>, VaultError> read(
      std::string_view target) const override {
    return inner_->read(target);
  }
  std::expected<void, VaultError> write(const Credential& credential) const override {
    // Recorded before the call is passed on, so it shows what the store asked for even if the
    // inner vault refuses. The interface makes write const, hence the mutable member.
    last_written_ = credential;
    return inner_->write(credential);
  }
  std::expected<void, VaultError> remove(std::string_view target) const override {
    return inner_->remove(target);
  }
  const std::optional<Credential>& last_written() const { return last_written_; }

 private:
  std::shared_ptr<CredentialVault> inner_ = make_memory_credential_vault();
  mutable std::optional<Credential> last_written_;
};

class KeyringBlobTest : public ::testing::Test {
 protected:
  // Must stay declared before store_, which is built from it; members are initialised in the order
  // of their declaration.
  std::shared_ptr<RecordingVault> vault_ = std::make_shared<RecordingVault>();
  KeyringIdentityStore store_{vault_};

  // Writes to the vault directly under the store's own entry, so load meets bytes that save would
  // not have produced.
  void put_blob(std::vector<std::uint8_t> blob) {
    const CredentialEntry entry = identity_entry();
    ASSERT_TRUE(
        vault_->write({.target = entry.target, .user = entry.user, .blob = std::move(blob)}));
  }
};

TEST(CredentialEntryTest, IdentityEntryJoinsUserAndService) {
  const CredentialEntry entry = identity_entry();
  EXPECT_EQ(entry.target, "identity.Orvanta");
  EXPECT_EQ(entry.user, "identity");
}

TEST_F(KeyringBlobTest, RoundTripStoresUtf16LittleEndianWithoutTerminator) {
  ASSERT_TRUE(store_.save(kIdentity));
  const auto& credential = vault_->last_written();
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->target, "identity.Orvanta");
  EXPECT_EQ(credential->user, "identity");
  // "Jürgen 😀": ü is one unit, the emoji a surrogate pair.
  const std::u16string json =
      u"{\"device_id\":\"dev-1\",\"node_token\":\"tok\",\"secret_key\":"
      u"\"9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f\","
      u"\"username\":\"J\u00fcrgen \U0001F600\"}";
  // The complete blob is compared, so a byte order mark or a terminating zero would fail the test.
  EXPECT_EQ(vault_->read("identity.Orvanta"), utf16le(json));
  EXPECT_EQ(store_.load(), kIdentity);
}

TEST_F(KeyringBlobTest, SaveReplacesThePreviousIdentity) {
  ASSERT_TRUE(store_.save(kIdentity));
  Identity other = kIdentity;
  other.username.reset();
  ASSERT_TRUE(store_.save(other));
  EXPECT_EQ(store_.load(), other);
}

TEST_F(KeyringBlobTest, TextOverTheBlobLimitIsRefusedAndNothingIsWritten) {
  // The JSON without the user name's value is fixed; pad the name to hit the limit exactly.
  Identity identity = kIdentity;
  // The name is empty rather than absent, so its two quotes are already counted; an absent name
  // would be written as null and spoil the sum. With only ASCII left, the byte count of the JSON
  // equals its count of UTF-16 units.
  identity.username = "";
  const std::size_t fixed_units = identity.to_json().size();
  identity.username = std::string(1280 - fixed_units, 'a');
  ASSERT_EQ(identity.to_json().size(), 1280u);
  ASSERT_TRUE(store_.save(identity));
  EXPECT_EQ(store_.load(), identity);
  // Clears the vault, so that NotFound at the end proves the refused save wrote nothing.
  ASSERT_TRUE(store_.remove());

  identity.username->push_back('a');  // 1281 code units, 2562 bytes
  const auto refused = store_.save(identity);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, std::errc::io_error);
  EXPECT_NE(refused.error().text.find("exceeds the credential limit"), std::string::npos);
  EXPECT_EQ(vault_->read("identity.Orvanta").error().kind, VaultErrorKind::NotFound);
}

TEST_F(KeyringBlobTest, BadBlobsReadAsNone) {
  const std::string json = kIdentity.to_json();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
  };
  // The first four start from a blob that loads and are damaged by index below, so their order
  // matters. In the UTF-8 case two bytes fuse into one unit: 7B 22, the opening brace and quote,
  // read as 0x227B, which starts no JSON.
  std::vector<Case> cases = {
      {"odd length", ascii_as_utf16le(json)},
      {"unpaired high surrogate", ascii_as_utf16le(json)},
      {"unpaired low surrogate", ascii_as_utf16le(json)},
      {"terminating zero", ascii_as_utf16le(json)},
      {"UTF-8 bytes", std::vector<std::uint8_t>(json.begin(), json.end())},
      {"empty", {}},
  };
  cases[0].blob.push_back(0x00);
  // Put a surrogate into the user name's value ("...":"J?").
  const std::size_t name_at = 2 * (json.find("\"username\":\"") + 12);
  // Little-endian again: 3D D8 is the high surrogate 0xD83D and 00 DE the low surrogate 0xDE00.
  // Neither has a partner beside it.
  cases[1].blob[name_at] = 0x3D, cases[1].blob[name_at + 1] = 0xD8;
  cases[2].blob[name_at] = 0x00, cases[2].blob[name_at + 1] = 0xDE;
  cases[3].blob.insert(cases[3].blob.end(), {0x00, 0x00});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_blob(c.blob);
    EXPECT_EQ(store_.load(), std::nullopt);
    EXPECT_EQ(vault_->read("identity.Orvanta"), c.blob);  // left untouched
  }
  put_blob(ascii_as_utf16le(json));
  // Shows that the undamaged blob does load, so the failures above come from the damage. Only
  // presence is checked, because the widened name differs from the original.
  EXPECT_TRUE(store_.load().has_value());
}

TEST_F(KeyringBlobTest, RemoveCountsNotFoundAsDeleted) {
  // The vault is still empty here, so the first remove already meets NotFound.
  EXPECT_TRUE(store_.remove().has_value());
  ASSERT_TRUE(store_.save(kIdentity));
  EXPECT_TRUE(store_.remove().has_value());
  EXPECT_TRUE(store_.remove().has_value());
  EXPECT_EQ(store_.load(), std::nullopt);
}

// A vault that fails every access the way an unreachable or broken store does.
class FailingVault final : public CredentialVault {
 public:
  explicit FailingVault(VaultError error) : error_(std::move(error)) {}
  std::expected<std::vector<std::uint8_t>, VaultError> read(std::string_view) const override {
    return std::unexpected(error_);
  }
  std::expected<void, VaultError> write(const Credential&) const override {
    return std::unexpected(error_);
  }
  std::expected<void, VaultError> remove(std::string_view) const override {
    return std::unexpected(error_);
  }

 private:
  VaultError error_;
};

// Whatever the kind of vault error, save and remove return io_error or the vault's own
// description, while load has no way to report it and gives none.
TEST(KeyringStoreFailureTest, VaultFailuresBecomeIoErrorsAndLoadGivesNone) {
  const std::vector<VaultError> errors = {
      {.kind = VaultErrorKind::NoLogonSession, .code = 0, .text = "no bus"},
      {.kind = VaultErrorKind::Other, .code = 1312, .text = "broken"},
  };
  for (const auto& error : errors) {
    const KeyringIdentityStore store(std::make_shared<FailingVault>(error));
    EXPECT_EQ(store.load(), std::nullopt);
    const auto saved = store.save(kIdentity);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, std::errc::io_error);
    EXPECT_EQ(saved.error().text, error.describe());
    const auto removed = store.remove();
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text, error.describe());
  }
  // The numeric code has to show up in the description, since the store's error carries only
  // io_error and the text.
  EXPECT_NE(errors[1].describe().find("1312"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
