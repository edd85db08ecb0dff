// The process environment as start-up reads it, and the data folder it leads to.
//
// Start-up reads each variable once, on the main thread; tests give an environment of their own.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's bytes as the operating system holds them (any content, even empty), or none.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
const Environment& process_environment();

// A fixed set of variables; every other name is unset.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The variable as Unicode text: none when it is unset or its bytes are not valid UTF-8.
std::optional<std::string> read_unicode(const Environment& env, std::string_view name);

// The folder of the user's application data joined with the application identifier:
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. The error says why it
// cannot be determined (neither variable usable).
std::expected<std::filesystem::path, std::string> per_user_data_dir(const Environment& env);

// ORVANTA_DATA unchanged when present (even empty), else the per-user folder.
std::expected<std::filesystem::path, std::string> choose_data_dir(const Environment& env);

}  // namespace orvanta
