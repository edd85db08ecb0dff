#include <memory>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "orvanta/credential_vault.h"

namespace orvanta {
namespace {

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Failures to reach the session bus or a Secret Service on it are the store being unreachable
// from this session; everything else carries its GLib code.
VaultError classify(const GError* error) {
  const std::string text = error->message ? error->message : "";
  bool unreachable = error->domain == G_IO_ERROR;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        unreachable = true;
        break;
      default:
        break;
    }
  }
  return VaultError{.kind = unreachable ? VaultErrorKind::NoLogonSession : VaultErrorKind::Other,
                    .code = error->code,
                    .text = text};
}

VaultError not_found() {
  return VaultError{.kind = VaultErrorKind::NotFound, .code = 0, .text = "no such item"};
}

class SecretServiceVault final : public CredentialVault {
 public:
  // Items carry the schema name too (SECRET_SCHEMA_NONE), so only items of this schema match.
  explicit SecretServiceVault(std::string schema_name) : schema_name_(std::move(schema_name)) {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  SecretServiceVault(const SecretServiceVault&) = delete;
  SecretServiceVault& operator=(const SecretServiceVault&) = delete;

  // The lookup call reads the secret without creating item objects; searching for items instead
  // leaks a few bytes inside GIO per item with the libsecret of Debian 12.
  std::expected<std::vector<std::uint8_t>, VaultError> read(
      std::string_view target_view) const override {
    const std::string target(target_view);
    GError* raw_error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(&schema_, nullptr, &raw_error, "target",
                                                            target.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(classify(error.get()));
    if (!value) return std::unexpected(not_found());
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    std::vector<std::uint8_t> blob(data, data + length);
    // The value lives in libsecret's non-pageable memory, which it wipes when freed.
    secret_value_unref(value);
    return blob;
  }

  std::expected<void, VaultError> write(const Credential& credential) const override {
    SecretValue* value = secret_value_new(
        credential.blob.empty() ? "" : reinterpret_cast<const gchar*>(credential.blob.data()),
        static_cast<gssize>(credential.blob.size()), "application/octet-stream");
    GError* raw_error = nullptr;
    // Replaces the item with the same attributes, so one target keeps one item.
    const gboolean stored = secret_password_store_binary_sync(
        &schema_, SECRET_COLLECTION_DEFAULT, credential.target.c_str(), value, nullptr, &raw_error,
        "target", credential.target.c_str(), "user", credential.user.c_str(), nullptr);
    secret_value_unref(value);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(classify(error.get()));
    if (!stored) {
      return std::unexpected(
          VaultError{.kind = VaultErrorKind::Other, .code = 0, .text = "item not stored"});
    }
    return {};
  }

  std::expected<void, VaultError> remove(std::string_view target_view) const override {
    const std::string target(target_view);
    GError* raw_error = nullptr;
    const gboolean removed = secret_password_clear_sync(&schema_, nullptr, &raw_error, "target",
                                                        target.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(classify(error.get()));
    if (!removed) return std::unexpected(not_found());
    return {};
  }

 private:
  std::string schema_name_;
  SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<CredentialVault> make_secret_service_vault(std::string_view schema_name) {
  return std::make_shared<SecretServiceVault>(std::string(schema_name));
}

}  // namespace orvanta
