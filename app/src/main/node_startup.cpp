#include "node_startup.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "data_folder.h"
#include "orvanta/api_client.h"
#include "orvanta/clock.h"
#include "orvanta/engine_log.h"
#include "orvanta/register_client.h"
#include "orvanta/register_copy.h"
#include "orvanta/store_health.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

// A path for a message: its bytes with anything that is not UTF-8 shown as U+FFFD.
std::string printable(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += bytes[i++];
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes, i, seq.length);
    } else {
      append_utf8(out, 0xFFFD);
    }
    i += seq.length;
  }
  return out;
}

// Every variable that points the node elsewhere is named with its value, so that a log shows
// when a node does not speak to the network's own services or keeps its state somewhere else.
void log_override(std::string_view name, std::string_view value) {
  spdlog::info("Vorgabe aus der Umgebung: {}={}", name, value);
}

std::string octal_mode(mode_t mode) { return fmt::format("{:04o}", mode); }

// The folder's permissions as they are found. The per-user folder is the program's own and is
// made private; a folder named by ORVANTA_DATA may be the user's for other things too, so it is
// only reported.
void check_folder_mode(const std::filesystem::path& dir, bool given) {
  if (given) {
    if (auto mode = folder_mode(dir); mode && (*mode & 077) != 0) {
      spdlog::warn(
          "Datenordner {} ist f\u00fcr andere zug\u00e4nglich ({}); mit ORVANTA_DATA gew\u00e4hlt, "
          "daher unver\u00e4ndert",
          printable(dir), octal_mode(*mode));
    }
    return;
  }
  auto before = tighten_own_folder(dir);
  if (!before) {
    spdlog::warn("Datenordner {} konnte nicht eingeschr\u00e4nkt werden: {}", printable(dir),
                 before.error().message());
  } else if (*before) {
    spdlog::info(
        "Datenordner {} war f\u00fcr andere zug\u00e4nglich ({}); auf {} eingeschr\u00e4nkt",
        printable(dir), octal_mode(**before), octal_mode(**before & ~mode_t{077}));
  }
}

std::expected<std::filesystem::path, StartupFailure> prepare_data_dir(const Environment& env) {
  auto dir = choose_data_dir(env);
  if (!dir) return std::unexpected(setup_failure(dir.error()));
  const bool given = env.get("ORVANTA_DATA").has_value();
  if (given) log_override("ORVANTA_DATA", printable(*dir));
  // An empty ORVANTA_DATA means the working directory: there is nothing to create or change.
  if (dir->empty()) return *dir;
  auto created = create_private_folder(*dir);
  if (!created) {
    return std::unexpected(
        setup_failure("Datenordner " + printable(*dir) +
                      " kann nicht angelegt werden: " + created.error().message()));
  }
  if (!*created) check_folder_mode(*dir, given);
  return *dir;
}

// Two nodes on one copy would each insert what the other has verified and race on every meta
// value; the session bus keeps a second start out only where there is one.
std::expected<DataFolderLock, StartupFailure> lock_folder(const std::filesystem::path& dir) {
  auto lock = lock_data_folder(dir);
  if (lock) return std::move(*lock);
  const std::string shown = printable(dir.empty() ? std::filesystem::path(".") : dir);
  if (lock.error().held_elsewhere) {
    StartupFailure running = already_running(shown);
    spdlog::info("{}", running.message);
    return std::unexpected(std::move(running));
  }
  return std::unexpected(setup_failure(
      "Datenordner " + shown + " kann nicht gesperrt werden: " + lock.error().code.message()));
}

// The copy with its schema; a file that does not open as a database has been set aside for a
// fresh one, and the caller tells the person once the node exists. The engine reads the copy
// whole, off the main thread.
std::expected<OpenedCopy, StartupFailure> open_database(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "register.db";
  if (!is_valid_utf8(file.native())) {
    return std::unexpected(
        setup_failure("Pfad der Datenbank ist kein g\u00fcltiger Text: " + printable(file)));
  }
  // The engine, the commands and the pairing threads share the one connection behind a mutex;
  // a library built without any thread safety could not even allow that.
  if (sqlite3_threadsafe() == 0) {
    return std::unexpected(setup_failure("SQLite ist ohne Thread-Sicherheit gebaut"));
  }
  auto copy = open_register_copy(file.native(), now_ms());
  if (!copy) return std::unexpected(setup_failure(copy.error().text()));
  return std::move(*copy);
}

void apply_override(const Environment& env, std::string_view name, std::string& field) {
  if (auto value = read_unicode(env, name)) {
    log_override(name, *value);
    field = std::move(*value);
  }
}

}  // namespace

NodeConfig default_node_config() {
  return NodeConfig{.register_url = ORVANTA_REGISTER_URL,
                    .headers_url = ORVANTA_HEADERS_URL,
                    .api_url = ORVANTA_API_URL};
}

std::expected<AppState, StartupFailure> build_node(const Environment& env,
                                                   const NodeStartupSeams& seams) {
  auto dir = prepare_data_dir(env);
  if (!dir) return std::unexpected(std::move(dir.error()));

  auto lock = lock_folder(*dir);
  if (!lock) return std::unexpected(std::move(lock.error()));

  auto copy = open_database(*dir);
  if (!copy) return std::unexpected(std::move(copy.error()));

  std::shared_ptr<IdentityStore> store;
  if (auto file_secrets = read_unicode(env, "ORVANTA_FILE_SECRETS")) {
    log_override("ORVANTA_FILE_SECRETS", *file_secrets);
    // What the store does to the disk by itself (a leftover removed, a mode narrowed) goes to
    // the log.
    store = std::make_shared<FileIdentityStore>(
        *dir / "identity.json",
        FileIdentityStoreOptions{.clock = {}, .notice = [](std::string_view line) {
                                   engine_logger()->warn("{}", line);
                                 }});
  } else {
    store = seams.make_keyring_store();
  }

  NodeConfig config = default_node_config();
  apply_override(env, "ORVANTA_API", config.api_url);
  apply_override(env, "ORVANTA_REGISTER", config.register_url);
  apply_override(env, "ORVANTA_CHUNKS", config.headers_url);

  auto client = seams.make_http_client();
  if (!client) return std::unexpected(http_client_failure(client.error()));
  std::shared_ptr<const http::HttpClient> shared_client = std::move(*client);
  RegisterClient register_client(config.register_url, config.headers_url, shared_client);
  ApiClient api(config.api_url, shared_client);

  // Only the user name stays in memory; the key and the token are read afresh when needed.
  std::optional<std::string> username;
  const bool identity_stored = [&] {
    auto identity = store->load();
    if (!identity) return false;
    username = std::move(identity->username);
    return true;
  }();

  auto node = std::make_shared<NodeShared>(std::move(config), std::move(register_client),
                                           std::move(api), std::move(store), std::move(copy->db));
  node->status.state = identity_stored ? kStateSyncing : kStateNotConnected;
  node->status.username = std::move(username);
  if (copy->damaged) take_over_damaged_copy(*node, *copy->damaged);

  auto [stop_sender, stop_receiver] = make_engine_stop();
  if (auto started = seams.start_engine(node, std::move(stop_receiver)); !started) {
    return std::unexpected(setup_failure("Engine: " + started.error()));
  }
  return AppState{
      .node = std::move(node), .stop = std::move(stop_sender), .data_lock = std::move(*lock)};
}

}  // namespace orvanta
