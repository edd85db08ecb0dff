/*
 * Reads variables through one small interface, backed either by the process or by a fixed map, and
 * derives the data folder from them. The folder functions only compose a path from the first
 * usable variable; they neither create it nor look at the disk.
 */
#include "startup_environment.h"

#include <cstdlib>

#include "app_identity.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a null-terminated name, which a string_view does not promise, hence the
    // temporary string. The result is copied below because later changes to the environment may
    // invalidate the pointer.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  // Built on the first call and kept until the process ends, so the returned reference may be
  // held.
  static const ProcessEnvironment env;
  return env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  // The map's std::less<> comparator lets a string_view be looked up without first building a
  // string.
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> read_unicode(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::expected<std::filesystem::path, std::string> per_user_data_dir(const Environment& env) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and counts as unset.
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / kAppIdentifier;
  }
  // Reached also when XDG_DATA_HOME is set but empty or relative. HOME "/home/a" gives
  // "/home/a/.local/share/" followed by the identifier.
  if (auto home = env.get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  }
  return std::unexpected(
      "kein Ordner f\u00fcr Anwendungsdaten: weder XDG_DATA_HOME noch HOME ist gesetzt");
}

std::expected<std::filesystem::path, std::string> choose_data_dir(const Environment& env) {
  if (auto data = env.get("ORVANTA_DATA")) return std::filesystem::path(*data);
  return per_user_data_dir(env);
}

}  // namespace orvanta
