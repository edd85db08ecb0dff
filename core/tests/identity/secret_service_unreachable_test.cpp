// A session whose bus cannot be reached: the Secret Service vault reports the store as
// unreachable from this session, and the keyring store reads none and fails to save.
#include <cstdlib>

#include <gtest/gtest.h>

#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

TEST(SecretServiceUnreachableTest, NoSessionBusIsNoLogonSession) {
  // GLib reads the address when it first connects, which happens inside this test's process.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-bus", 1), 0);
  const auto vault = make_secret_service_vault();

  const auto read = vault->read("identity.Orvanta");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, VaultErrorKind::NoLogonSession) << read.error().text;
  const auto written =
      vault->write({.target = "identity.Orvanta", .user = "identity", .blob = {0}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, VaultErrorKind::NoLogonSession) << written.error().text;

  const KeyringIdentityStore store(vault);
  EXPECT_EQ(store.load(), std::nullopt);
  const auto saved =
      store.save({.device_id = "d", .node_token = "t", .secret_key = "k", .username = {}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().text.find("not reachable"), std::string::npos) << saved.error().text;
  EXPECT_FALSE(store.remove().has_value());
}

}  // namespace
}  // namespace orvanta
