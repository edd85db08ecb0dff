/*
 * Runs build_node against a temporary folder and checks what a start leaves behind: the data
 * folder and its mode, the lock, the database, the chosen identity store, the log and the first
 * status. The environment is a map, and the seams replace the keyring, the HTTP client and the
 * engine start, so no engine runs. The fake engine start keeps the node and the stop receiver it
 * was handed, which proves whether a start got that far. That reference also keeps the node and
 * its database alive, so tests that start again on the same folder drop it first.
 */
#include "node_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "log_capture.h"
#include "orvanta/engine_stop.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const Identity kIdentity{.device_id = "dev-1",
                         .node_token = "tok",
                         .secret_key = std::string(64, 'a'),
                         .username = "mia"};

using testing::LogCapture;

// Permission bits only: a folder's 040755 comes back as 0755. stat follows symbolic links, so for
// a linked folder this is the mode of the target. If the call fails, the failure is recorded and
// the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class NodeStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("orvanta-startup-" + std::to_string(rd()));
    fs::create_directories(dir_);
    keyring_ = std::make_shared<FileIdentityStore>(dir_ / "keyring.json");
    seams_.make_keyring_store = [this] {
      ++keyring_made_;
      return keyring_;
    };
    seams_.make_http_client = [] { return http::HttpClient::create(); };
    seams_.start_engine = [this](std::shared_ptr<NodeShared> node,
                                 EngineStopReceiver stop) -> std::expected<void, std::string> {
      // Shared ownership: the node outlives the AppState of a test until engine_node_ is reset or
      // the next successful start replaces it.
      engine_node_ = std::move(node);
      engine_stop_.emplace(std::move(stop));
      return {};
    };
  }
  void TearDown() override {
    // The state of the test body is already gone here, so this drops the fixture's hold on the
    // node and lets the database close before its folder is deleted.
    engine_node_.reset();
    fs::remove_all(dir_);
  }

  // ORVANTA_DATA is the folder "data" of the test plus `extra`.
  std::map<std::string, std::string, std::less<>> env_with_data(
      std::map<std::string, std::string, std::less<>> extra = {}) {
    // emplace does not overwrite, so an ORVANTA_DATA given in `extra` would win over the default
    // folder.
    extra.emplace("ORVANTA_DATA", (dir_ / "data").string());
    return extra;
  }

  fs::path dir_;
  std::shared_ptr<FileIdentityStore> keyring_;
  int keyring_made_ = 0;
  NodeStartupSeams seams_;
  std::shared_ptr<NodeShared> engine_node_;
  std::optional<EngineStopReceiver> engine_stop_;
};

TEST_F(NodeStartup, BuildsAFreshNodeAndStartsItsEngine) {
  auto state = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "register.db"));

  // The engine got the same node and the receiving end of the state's stop channel.
  ASSERT_TRUE(engine_node_);
  EXPECT_EQ(engine_node_.get(), state->node.get());
  ASSERT_TRUE(engine_stop_);
  EXPECT_FALSE(engine_stop_->stopped());
  // Sending through the returned state and seeing it at the receiver shows that both are ends of
  // one channel; a receiver of some other channel would stay unstopped.
  state->stop.send(true);
  EXPECT_TRUE(engine_stop_->stopped());

  const StatusSnapshot snap = status_snapshot(*state->node);
  EXPECT_EQ(snap.state, "not_connected");
  EXPECT_EQ(snap.username, std::nullopt);
  ASSERT_EQ(snap.ledgers.size(), 2u);
  // Compared as a whole: apart from its name, a ledger of a fresh node has the default value in
  // each field. The order is that of the configured ledgers.
  EXPECT_EQ(snap.ledgers[0], LedgerStatus{.ledger = "cold:zor"});
  EXPECT_EQ(snap.ledgers[1], LedgerStatus{.ledger = "cold:zoc"});
  EXPECT_TRUE(snap.events.empty());
  EXPECT_EQ(snap.me, std::nullopt);
  EXPECT_EQ(snap.last_error, std::nullopt);
  EXPECT_EQ(snap.pairing, std::nullopt);
  EXPECT_FALSE(state->node->paused.load());

  // The built-in addresses of the build.
  const NodeConfig defaults = default_node_config();
  EXPECT_EQ(state->node->config.register_url, defaults.register_url);
  EXPECT_EQ(state->node->config.api_url, defaults.api_url);
  EXPECT_EQ(state->node->config.headers_url, defaults.headers_url);
  EXPECT_EQ(state->node->api.last_ts(), 0u);
}

// Only the scheme and the fixed ends of the paths are checked; the host is left open.
TEST_F(NodeStartup, DefaultAddressesHaveTheirFixedPaths) {
  const NodeConfig config = default_node_config();
  EXPECT_TRUE(config.register_url.starts_with("https://")) << config.register_url;
  EXPECT_TRUE(config.register_url.ends_with("/ledger")) << config.register_url;
  EXPECT_TRUE(config.headers_url.ends_with("/web/v1/node/headers")) << config.headers_url;
  EXPECT_TRUE(config.api_url.starts_with("https://")) << config.api_url;
  EXPECT_EQ(config.ledgers, (std::vector<std::string>{"cold:zor", "cold:zoc"}));
}

// The presence of ORVANTA_FILE_SECRETS decides, not its text: the empty value and "no" both choose
// the file. A value that is not valid Unicode counts as absent, so the keyring is used.
TEST_F(NodeStartup, IdentityStoreChoice) {
  struct Case {
    const char* name;
    std::optional<std::string> file_secrets;
    bool file_store;
  } cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", true},
      {"any text", "no", true},
      {"not unicode", std::string("\xff\xfe"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyring_made_ = 0;
    auto vars = env_with_data();
    if (c.file_secrets) vars.emplace("ORVANTA_FILE_SECRETS", *c.file_secrets);
    auto state = build_node(MapEnvironment(vars), seams_);
    ASSERT_TRUE(state) << state.error().message;
    // The keyring factory must not be called at all when the file store is chosen, and exactly
    // once otherwise. The counter is set back for each row.
    EXPECT_EQ(keyring_made_, c.file_store ? 0 : 1);
    // The cast succeeds for both choices because the fixture's keyring is a FileIdentityStore as
    // well; the path below makes the difference.
    auto* file = dynamic_cast<const FileIdentityStore*>(state->node->identity_store.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), c.file_store ? dir_ / "data" / "identity.json" : keyring_->path());
  }
}

// A readable identity starts in "syncing", with or without a user name. A damaged one does not
// stop the start: the node comes up as "not_connected", as if there were none, and the file is
// left in place.
TEST_F(NodeStartup, InitialStateFollowsTheStoredIdentity) {
  Identity nameless = kIdentity;
  nameless.username.reset();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // content of identity.json
    const char* state;
    std::optional<std::string> username;
  } cases[] = {
      {"none", std::nullopt, "not_connected", std::nullopt},
      {"with user name", kIdentity.to_json(), "syncing", "mia"},
      {"without user name", nameless.to_json(), "syncing", std::nullopt},
      {"unparsable", "{not json", "not_connected", std::nullopt},
      {"not utf-8", std::string("\xff\xff"), "not_connected", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    if (c.file) std::ofstream(dir_ / "data" / "identity.json", std::ios::binary) << *c.file;
    // ORVANTA_FILE_SECRETS is needed here; without it the node would ask the keyring and never
    // read the identity.json written above.
    auto state = build_node(MapEnvironment(env_with_data({{"ORVANTA_FILE_SECRETS", "1"}})), seams_);
    ASSERT_TRUE(state) << state.error().message;
    const StatusSnapshot snap = status_snapshot(*state->node);
    EXPECT_EQ(snap.state, c.state);
    EXPECT_EQ(snap.username, c.username);
    // An unreadable identity stays where it is.
    EXPECT_EQ(fs::exists(dir_ / "data" / "identity.json"), c.file.has_value());
  }
}

TEST_F(NodeStartup, StartRemovesALeftoverIdentityTmpAndNarrowsTheIdentityFile) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  std::ofstream(data / "identity.json", std::ios::binary) << kIdentity.to_json();
  // Set explicitly, so that the file is open to others whatever the umask of the test run is.
  fs::permissions(data / "identity.json", fs::perms(0644), fs::perm_options::replace);
  // What a save cut short by a crash leaves: a seed and a live token beside the identity.
  std::ofstream(data / "identity.tmp", std::ios::binary) << kIdentity.to_json();

  auto state = build_node(MapEnvironment(env_with_data({{"ORVANTA_FILE_SECRETS", "1"}})), seams_);
  ASSERT_TRUE(state) << state.error().message;
  // The leftover is deleted and not taken over: the identity in force is the one in identity.json,
  // which is narrowed from 0644 to 0600 in the same start.
  EXPECT_FALSE(fs::exists(data / "identity.tmp"));
  EXPECT_EQ(status_snapshot(*state->node).state, "syncing");
  EXPECT_EQ(fs::status(data / "identity.json").permissions(), fs::perms(0600));
}

TEST_F(NodeStartup, OverridesReplaceTheAddressesAsGiven) {
  auto state = build_node(MapEnvironment(env_with_data({
                              {"ORVANTA_API", "http://127.0.0.1:1///"},
                              {"ORVANTA_REGISTER", "http://127.0.0.1:2/ledger/"},
                              {"ORVANTA_CHUNKS", " http://127.0.0.1:3/h"},
                          })),
                          seams_);
  ASSERT_TRUE(state) << state.error().message;
  const NodeShared& node = *state->node;
  // The configuration keeps each value unchanged; the clients' bases lose trailing slashes.
  EXPECT_EQ(node.config.api_url, "http://127.0.0.1:1///");
  EXPECT_EQ(node.config.register_url, "http://127.0.0.1:2/ledger/");
  EXPECT_EQ(node.config.headers_url, " http://127.0.0.1:3/h");
  EXPECT_EQ(node.api.base(), "http://127.0.0.1:1");
  EXPECT_EQ(node.register_client.register_base, "http://127.0.0.1:2/ledger");
  EXPECT_EQ(node.register_client.headers_base, " http://127.0.0.1:3/h");
}

TEST_F(NodeStartup, EmptyOrUnusableOverrides) {
  auto state = build_node(MapEnvironment(env_with_data({
                              {"ORVANTA_API", ""},
                              {"ORVANTA_REGISTER", std::string("http://\xff/ledger")},
                          })),
                          seams_);
  ASSERT_TRUE(state) << state.error().message;
  // An empty value is an override like others: it replaces the default address with an empty one
  // instead of falling back to it.
  EXPECT_EQ(state->node->config.api_url, "");
  EXPECT_EQ(state->node->api.base(), "");
  // A value that is not Unicode counts as absent: the default stays.
  EXPECT_EQ(state->node->config.register_url, default_node_config().register_url);
}

TEST_F(NodeStartup, DataFolderIsCreatedWithItsParents) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  auto state = build_node(MapEnvironment({{"ORVANTA_DATA", deep.string()}}), seams_);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_regular_file(deep / "register.db"));
}

TEST_F(NodeStartup, DefaultDataFolderIsUnderXdgDataHome) {
  // ORVANTA_FILE_SECRETS is set only so that the store is the file in the data folder and its path
  // can be checked below.
  auto state = build_node(
      MapEnvironment({{"XDG_DATA_HOME", (dir_ / "xdg").string()}, {"ORVANTA_FILE_SECRETS", ""}}),
      seams_);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "xdg" / "network.belmora.orvanta" / "register.db"));
  auto* file = dynamic_cast<const FileIdentityStore*>(state->node->identity_store.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path(), dir_ / "xdg" / "network.belmora.orvanta" / "identity.json");
}

TEST_F(NodeStartup, EmptyDataFolderMeansTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  auto state =
      build_node(MapEnvironment({{"ORVANTA_DATA", ""}, {"ORVANTA_FILE_SECRETS", ""}}), seams_);
  // The working directory belongs to the whole process and lies in the folder that the teardown
  // deletes. It is put back before the first ASSERT, because a failing ASSERT leaves the body at
  // once.
  fs::current_path(before);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "cwd" / "register.db"));
  auto* file = dynamic_cast<const FileIdentityStore*>(state->node->identity_store.get());
  ASSERT_NE(file, nullptr);
  // The path stays relative, with no "./" and no absolute folder in front.
  EXPECT_EQ(file->path(), fs::path("identity.json"));
}

TEST_F(NodeStartup, ExistingDatabaseKeepsItsContent) {
  {
    auto first = build_node(MapEnvironment(env_with_data()), seams_);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->node->db.meta_set("pin:cold:zor", "kept"));
  }
  // The end of the block released the first state with its lock; this releases the node that the
  // fixture still holds. Only then is the second start a real reopening of the database.
  engine_node_.reset();
  auto second = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_TRUE(second) << second.error().message;
  auto value = second->node->db.meta_get("pin:cold:zor");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "kept");
}

// A copy that is damaged or not a database at all no longer ends the start: it is kept aside, a
// fresh copy starts, and the person is told.
TEST_F(NodeStartup, DamagedDatabaseIsSetAsideAndTheNodeStarts) {
  const fs::path data = dir_ / "data";
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros inside the lambdas need a function without a result.
    std::function<void()> damage;
  } cases[] = {
      {"not a database",
       [&] { std::ofstream(data / "register.db", std::ios::binary) << std::string(5000, '#'); }},
      // Cut inside its header; damage further in is found by the engine's first read of the
      // whole copy.
      {"truncated",
       [&] {
         {
           auto first = build_node(MapEnvironment(env_with_data()), seams_);
           ASSERT_TRUE(first) << first.error().message;
           ASSERT_TRUE(first->node->db.meta_set("k0", "v"));
         }
         // The database has to be closed before it is cut, or an open connection could still write
         // to the file. 60 bytes end inside SQLite's header, which is 100 bytes long.
         engine_node_.reset();
         fs::resize_file(data / "register.db", 60);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(data);
    c.damage();
    engine_node_.reset();
    // The bytes are taken before the start, to show below that the damaged file was moved aside
    // unchanged and not repaired or rewritten.
    std::ifstream before_in(data / "register.db", std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(before_in), {}};

    auto state = build_node(MapEnvironment(env_with_data()), seams_);
    ASSERT_TRUE(state) << state.error().message;
    ASSERT_TRUE(engine_node_);

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data)) {
      const std::string name = entry.path().filename().string();
      // SQLite's side files may be set aside under the same name with -wal or -shm behind it. They
      // are left out, so that exactly one main file must remain.
      if (name.starts_with("register.db.damaged-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream kept_in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept_in), {}), before);

    const StatusSnapshot snap = status_snapshot(*state->node);
    ASSERT_EQ(snap.events.size(), 1u);
    EXPECT_EQ(snap.events[0].kind, "warn");
    // The event names the file that was really set aside, so the person can find it; the name is
    // taken from the folder listing, as its ending is not known beforehand.
    EXPECT_EQ(snap.events[0].text, "Kopie besch\u00e4digt \u2013 beiseitegelegt als " +
                                       kept[0].filename().string() + ", wird neu geladen");
    // The fresh copy is sound and empty.
    EXPECT_EQ(state->node->db.quick_check().value(), std::nullopt);
    // The truncated copy held k0 before the cut. Its absence shows that the new database starts
    // empty and took nothing over from the old one.
    EXPECT_EQ(state->node->db.meta_get("k0").value(), std::nullopt);
    ASSERT_TRUE(state->node->db.meta_set("after", "1"));
  }
}

TEST_F(NodeStartup, Failures) {
  std::ofstream(dir_ / "plain-file") << "x";
  const std::string not_unicode = (dir_ / "bad\xff").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::string message_start;
  } cases[] = {
      {"no per-user folder",
       {},
       "Orvanta: Einrichtung fehlgeschlagen: kein Ordner f\u00fcr Anwendungsdaten"},
      {"relative XDG_DATA_HOME and no HOME",
       {{"XDG_DATA_HOME", "rel"}},
       "Orvanta: Einrichtung fehlgeschlagen: kein Ordner f\u00fcr Anwendungsdaten"},
      {"folder below a file",
       {{"ORVANTA_DATA", (dir_ / "plain-file" / "sub").string()}},
       "Orvanta: Einrichtung fehlgeschlagen: Datenordner " +
           (dir_ / "plain-file" / "sub").string() + " kann nicht angelegt werden: "},
      {"database path not unicode",
       {{"ORVANTA_DATA", not_unicode}},
       "Orvanta: Einrichtung fehlgeschlagen: Pfad der Datenbank ist kein g\u00fcltiger Text: "},
      {"database is a folder",
       {{"ORVANTA_DATA", (dir_ / "dbdir").string()}},
       "Orvanta: Einrichtung fehlgeschlagen: "},
  };
  // A folder in the place of the database file cannot be opened. Unlike a damaged file it is not
  // set aside; the start ends with an error.
  fs::create_directories(dir_ / "dbdir" / "register.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each row, so that a node found there afterwards could only come from this
    // start.
    engine_node_.reset();
    auto state = build_node(MapEnvironment(c.env), seams_);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().exit_status, 101);
    EXPECT_TRUE(state.error().message.starts_with(c.message_start)) << state.error().message;
    // The text must go on after the expected beginning: the rows check the fixed part, and this
    // checks that a detail follows it.
    EXPECT_GT(state.error().message.size(), c.message_start.size()) << state.error().message;
    EXPECT_FALSE(engine_node_) << "no engine after a failed step";
  }
  // The folder that is not Unicode was created before the database refused its path.
  EXPECT_TRUE(fs::is_directory(not_unicode));
}

TEST_F(NodeStartup, HttpClientFailureEndsWithItsOwnText) {
  seams_.make_http_client = []() -> std::expected<std::shared_ptr<http::HttpClient>, std::string> {
    return std::unexpected("no TLS backend");
  };
  auto state = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_FALSE(state);
  // This failure has its own beginning, "HTTP-Client: ", without the "Einrichtung fehlgeschlagen"
  // of the setup failures, but the same exit status 101.
  EXPECT_EQ(state.error(), (StartupFailure{"HTTP-Client: no TLS backend", 101}));
  EXPECT_FALSE(engine_node_);
  // The steps before it have run: the database exists with its schema.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "register.db"));
}

// An error from the engine start ends build_node as a whole, although the steps before it
// succeeded. The engine's text is kept and gets "Engine: " in front, inside the usual text of a
// setup failure.
TEST_F(NodeStartup, EngineThatCannotStartIsASetupFailure) {
  seams_.start_engine = [](std::shared_ptr<NodeShared>,
                           EngineStopReceiver) -> std::expected<void, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  auto state = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_FALSE(state);
  EXPECT_EQ(
      state.error(),
      (StartupFailure{
          "Orvanta: Einrichtung fehlgeschlagen: Engine: Resource temporarily unavailable", 101}));
}

TEST_F(NodeStartup, OneNodePerDataFolder) {
  LogCapture log;
  std::optional<AppState> first;
  {
    auto built = build_node(MapEnvironment(env_with_data()), seams_);
    ASSERT_TRUE(built) << built.error().message;
    // Moved into an optional so that the test decides when the first node ends. The lock has to
    // move along with the state; otherwise the second start would not be turned away.
    first.emplace(std::move(*built));
  }
  engine_node_.reset();

  // The second start is turned away before it touches the database: not even a database that
  // cannot be opened comes to light.
  fs::rename(dir_ / "data" / "register.db", dir_ / "register.db.kept");
  // A folder named register.db would make the start fail with 101, as in the Failures test.
  // Getting the "already running" answer instead proves that the lock is checked first.
  fs::create_directories(dir_ / "data" / "register.db");
  auto second = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_FALSE(second);
  const std::string text =
      "Orvanta l\u00e4uft bereits mit diesem Datenordner: " + (dir_ / "data").string();
  // Exit status 0: a second start is an ordinary end and not an error, and it is logged as info.
  EXPECT_EQ(second.error(), (StartupFailure{text, 0}));
  EXPECT_FALSE(engine_node_) << "no engine for the second start";
  EXPECT_NE(log.text().find("info " + text + "\n"), std::string::npos) << log.text();

  // Once the first node is gone the folder is free again.
  fs::remove(dir_ / "data" / "register.db");
  fs::rename(dir_ / "register.db.kept", dir_ / "data" / "register.db");
  // Ends the first state and with it the lock. The fixture holds no node at this point, since the
  // second start never reached the engine.
  first.reset();
  auto third = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_TRUE(third->data_lock.held());
}

TEST_F(NodeStartup, LockBelongsToOneFolderAndEndsWithItsStart) {
  // Another folder is another node.
  auto here = build_node(MapEnvironment(env_with_data()), seams_);
  ASSERT_TRUE(here) << here.error().message;
  // Both states are alive at the same time here, so the lock cannot be one for the whole program
  // or user.
  auto there = build_node(MapEnvironment({{"ORVANTA_DATA", (dir_ / "other").string()}}), seams_);
  ASSERT_TRUE(there) << there.error().message;

  // A start that fails after the lock leaves it behind for the next.
  seams_.make_http_client = []() -> std::expected<std::shared_ptr<http::HttpClient>, std::string> {
    return std::unexpected("no TLS backend");
  };
  const fs::path third = dir_ / "third";
  EXPECT_FALSE(build_node(MapEnvironment({{"ORVANTA_DATA", third.string()}}), seams_));
  // Taken directly and not through another build_node, so that only the lock is tested: the failed
  // start must have released it when it returned.
  auto lock = lock_data_folder(third);
  EXPECT_TRUE(lock) << lock.error().code.message();
}

TEST_F(NodeStartup, DataFolderIsPrivateToTheUser) {
  // With umask 022 a folder created without further care would get 0755. The 0700 expected for new
  // folders therefore has to come from the start itself. The umask holds for the whole process and
  // is put back at the end.
  const mode_t saved_umask = ::umask(022);
  struct Case {
    const char* name;
    bool given;                      // named by ORVANTA_DATA, else the per-user folder
    std::optional<mode_t> existing;  // the folder's mode before the start; none: missing
    bool through_link;               // the folder is a symbolic link to a folder of that mode
    mode_t after;
    const char* log_part;  // a line the start writes; empty: none about the folder
  } cases[] = {
      {"new per-user folder", false, std::nullopt, false, 0700, ""},
      {"per-user folder open to others", false, 0755, false, 0700,
       "info Datenordner DIR war f\u00fcr andere zug\u00e4nglich (0755); auf 0700 "
       "eingeschr\u00e4nkt"},
      {"per-user folder readable by the group", false, 0750, false, 0700, "(0750); auf 0700"},
      {"private per-user folder", false, 0700, false, 0700, ""},
      {"per-user folder behind a link", false, 0755, true, 0755, ""},
      {"new folder of ORVANTA_DATA", true, std::nullopt, false, 0700, ""},
      {"folder of ORVANTA_DATA open to others", true, 0755, false, 0755,
       "warning Datenordner DIR ist f\u00fcr andere zug\u00e4nglich (0755); mit ORVANTA_DATA "
       "gew\u00e4hlt, daher unver\u00e4ndert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "xdg");
    fs::remove_all(dir_ / "given");
    fs::remove_all(dir_ / "target");
    const fs::path folder =
        c.given ? dir_ / "given" / "data" : dir_ / "xdg" / "network.belmora.orvanta";
    if (c.existing) {
      // With a link, the mode is given to the target and the link is placed where the start looks
      // for its folder. mode_of then reads the target's mode through the link.
      const fs::path real = c.through_link ? dir_ / "target" : folder;
      fs::create_directories(real);
      // Set after the folder is created, because the umask would otherwise take bits away from the
      // wanted mode.
      fs::permissions(real, static_cast<fs::perms>(*c.existing));
      if (c.through_link) {
        fs::create_directories(folder.parent_path());
        fs::create_directory_symlink(real, folder);
      }
    }
    MapEnvironment env(
        c.given ? std::map<std::string, std::string, std::less<>>{{"ORVANTA_DATA", folder.string()}}
                : std::map<std::string, std::string, std::less<>>{
                      {"XDG_DATA_HOME", (dir_ / "xdg").string()}});
    // A new capture for each row, so that a line written by an earlier row cannot satisfy or spoil
    // this one.
    LogCapture log;
    engine_node_.reset();
    auto state = build_node(env, seams_);
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(mode_of(folder), c.after);
    std::string expected = c.log_part;
    // The folder is known only at run time, so the table writes DIR for it. A row without DIR,
    // such as "(0750); auf 0700", is searched for as it is.
    if (const auto at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, folder.string());
    }
    if (expected.empty()) {
      EXPECT_EQ(log.text().find("Datenordner"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    }
    if (!c.existing) {
      // Missing parents are made private too.
      EXPECT_EQ(mode_of(folder.parent_path()), 0700);
    }
  }
  ::umask(saved_umask);
}

TEST_F(NodeStartup, LogNamesEveryOverrideInForce) {
  LogCapture log;
  auto state = build_node(MapEnvironment(env_with_data({
                              {"ORVANTA_FILE_SECRETS", ""},
                              {"ORVANTA_API", "http://127.0.0.1:1"},
                              {"ORVANTA_REGISTER", std::string("http://\xff/ledger")},
                              {"ORVANTA_CHUNKS", "http://127.0.0.1:3/h"},
                          })),
                          seams_);
  ASSERT_TRUE(state) << state.error().message;
  const std::string text = log.text();
  // The empty ORVANTA_FILE_SECRETS is listed too, with nothing after the equals sign, because its
  // presence alone puts it in force. Each line is matched with its line break, so extra text after
  // the value would fail.
  for (const std::string& line : {
           "info Vorgabe aus der Umgebung: ORVANTA_DATA=" + (dir_ / "data").string() + "\n",
           std::string("info Vorgabe aus der Umgebung: ORVANTA_FILE_SECRETS=\n"),
           std::string("info Vorgabe aus der Umgebung: ORVANTA_API=http://127.0.0.1:1\n"),
           std::string("info Vorgabe aus der Umgebung: ORVANTA_CHUNKS=http://127.0.0.1:3/h\n"),
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // A value that is not Unicode is not in force: the default address stays and is not named.
  EXPECT_EQ(text.find("ORVANTA_REGISTER"), std::string::npos) << text;

  // Without overrides the log names none.
  LogCapture quiet;
  // The second start uses another folder and needs no free lock; this only lets go of the first
  // start's node. `quiet` took over the default logger, so its text holds just the lines of the
  // start below.
  engine_node_.reset();
  auto plain = build_node(MapEnvironment({{"XDG_DATA_HOME", (dir_ / "xdg").string()}}), seams_);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(quiet.text().find("Vorgabe aus der Umgebung"), std::string::npos) << quiet.text();
}

TEST(StartupFailureTexts, MessagesAndStatus) {
  EXPECT_EQ(shell_start_failure("kein Bus"),
            (StartupFailure{"Orvanta konnte nicht starten: kein Bus", 101}));
  EXPECT_EQ(setup_failure("x"), (StartupFailure{"Orvanta: Einrichtung fehlgeschlagen: x", 101}));
  EXPECT_EQ(http_client_failure("y"), (StartupFailure{"HTTP-Client: y", 101}));
  // The only one of these four with status 0: the program is already running, so the second start
  // has nothing to report as a failure.
  EXPECT_EQ(already_running("/d"),
            (StartupFailure{"Orvanta l\u00e4uft bereits mit diesem Datenordner: /d", 0}));
}

}  // namespace
}  // namespace orvanta
