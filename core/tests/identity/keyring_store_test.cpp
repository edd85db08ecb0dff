// The keyring store on the real Secret Service of the session. scripts/test runs this inside a
// private D-Bus session with an unlocked gnome-keyring; without a reachable Secret Service the
// tests fail rather than skip.
//
// Each test uses a schema name of its own, so tests that ctest runs at the same time never see
// each other's items.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

const Identity kIdentity{
    .device_id = "dev-\xc3\xa9",
    .node_token = "tok-1",
    .secret_key = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
    .username = "Zo\xc3\xab \xf0\x9f\x90\x9d"};

class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    schema_name_ = std::string("network.belmora.orvanta.Test.") + info->name() + "." +
                   std::to_string(::getpid());
    vault_ = make_secret_service_vault(schema_name_);
    store_ = std::make_unique<KeyringIdentityStore>(vault_);
    const auto probe = vault_->read(identity_entry().target);
    ASSERT_FALSE(probe.has_value());
    ASSERT_EQ(probe.error().kind, VaultErrorKind::NotFound)
        << "Secret Service not usable: " << probe.error().describe();
  }
  void TearDown() override {
    if (vault_) (void)vault_->remove(identity_entry().target);
  }

  void save_or_fail(const Identity& identity) {
    const auto saved = store_->save(identity);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
  }

  std::string schema_name_;
  std::shared_ptr<CredentialVault> vault_;
  std::unique_ptr<KeyringIdentityStore> store_;
};

TEST_F(KeyringStoreTest, SavedIdentityReadsBack) {
  save_or_fail(kIdentity);
  EXPECT_EQ(store_->load(), kIdentity);
  // The item is filed under both attributes of the credential.
  const SecretSchema schema = {schema_name_.c_str(),
                               SECRET_SCHEMA_NONE,
                               {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      &schema, nullptr, &error, "target", "identity.Orvanta", "user", "identity", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(value, nullptr);
  gsize length = 0;
  secret_value_get(value, &length);
  // é and ë take two UTF-8 bytes but one UTF-16 unit each, the bee four bytes but two units.
  EXPECT_EQ(length, 2 * (kIdentity.to_json().size() - 4));
  secret_value_unref(value);
}

TEST_F(KeyringStoreTest, SaveReplacesTheStoredIdentity) {
  save_or_fail(kIdentity);
  Identity second = kIdentity;
  second.device_id = "dev-2";
  second.username.reset();
  save_or_fail(second);
  EXPECT_EQ(store_->load(), second);
}

TEST_F(KeyringStoreTest, RemoveTwiceSucceedsAndLoadThenGivesNone) {
  save_or_fail(kIdentity);
  EXPECT_TRUE(store_->remove().has_value());
  EXPECT_TRUE(store_->remove().has_value());
  EXPECT_EQ(store_->load(), std::nullopt);
  EXPECT_EQ(vault_->remove("identity.Orvanta").error().kind, VaultErrorKind::NotFound);
}

TEST_F(KeyringStoreTest, OddLengthBlobReadsAsNoneAndStays) {
  const CredentialEntry entry = identity_entry();
  const std::vector<std::uint8_t> odd = {'{', 0, '}'};
  ASSERT_TRUE(vault_->write({.target = entry.target, .user = entry.user, .blob = odd}));
  EXPECT_EQ(store_->load(), std::nullopt);
  EXPECT_EQ(vault_->read(entry.target), odd);
}

TEST_F(KeyringStoreTest, TooLongIdentityIsRefusedWithoutWriting) {
  Identity identity = kIdentity;
  identity.username = std::string(1300, 'x');
  const auto refused = store_->save(identity);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("exceeds the credential limit"), std::string::npos);
  EXPECT_EQ(vault_->read("identity.Orvanta").error().kind, VaultErrorKind::NotFound);
}

TEST_F(KeyringStoreTest, SchemasDoNotShareItems) {
  save_or_fail(kIdentity);
  const auto other =
      make_secret_service_vault("network.belmora.orvanta.Test.Other." + std::to_string(::getpid()));
  EXPECT_EQ(KeyringIdentityStore(other).load(), std::nullopt);
}

}  // namespace
}  // namespace orvanta
