// Start at login on XDG autostart, with every folder temporary. The file layer records what is
// written where and can make reads and writes fail, so the tests mean the same as root and never
// touch the real folders.
#include "xdg_autostart.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "desktop_entry.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The real files, recording every folder written to; operations on paths in `failing_dir` fail
// with the error set for them.
class RecordingFiles final : public AutostartFiles {
 public:
  std::expected<std::optional<std::string>, std::error_code> read(const fs::path& path) override {
    // The failure is decided first, so a read that is meant to fail does not reach the disk.
    if (auto e = failure(path, read_error)) return std::unexpected(*e);
    return real_autostart_files().read(path);
  }
  std::expected<void, std::error_code> write(const fs::path& path,
                                             std::string_view bytes) override {
    // Recorded before the failure check: an attempt that is made to fail still counts as a write
    // to that folder.
    written_dirs.insert(path.parent_path());
    if (auto e = failure(path, write_error)) return std::unexpected(*e);
    return real_autostart_files().write(path, bytes);
  }
  std::expected<void, std::error_code> remove(const fs::path& path) override {
    written_dirs.insert(path.parent_path());
    // Removing shares the error with writing, so one setting makes both ways of changing a folder
    // fail.
    if (auto e = failure(path, write_error)) return std::unexpected(*e);
    return real_autostart_files().remove(path);
  }

  // Only files directly in this folder fail, and only while one of the errors below is set.
  fs::path failing_dir;
  std::optional<std::errc> read_error;
  std::optional<std::errc> write_error;
  std::set<fs::path> written_dirs;

 private:
  // Gives the error to report for this path, or nothing when the operation should go through to
  // the real files.
  std::optional<std::error_code> failure(const fs::path& path, std::optional<std::errc> error) {
    if (!error || path.parent_path() != failing_dir) return std::nullopt;
    return std::make_error_code(*error);
  }
};

// The blank in the path is there on purpose: the Exec line is only right if the program is quoted.
constexpr const char* kProgram = "/opt/Orvanta App/orvanta";
// The exact text that enabling writes when the user has no entry yet. The tests also use it as a
// system entry that is switched on.
constexpr const char* kOurEntry =
    "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=\"/opt/Orvanta App/orvanta\" --hidden\n";

// Gives each test a folder tree of its own and an entry that works through the recording files.
// The helpers put, get and parsed go straight to the disk instead, so preparing a system folder is
// not recorded as a write made by the switch.
class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("orvanta-autostart-" + std::to_string(rd()));
    system_ = root_ / "etc-xdg" / "autostart";
    vendor_ = root_ / "usr-share" / "autostart";
    user_ = root_ / "config" / "autostart";
    // Only the first system folder exists at the start. The other one and the user's are missing,
    // so reading has to cope with that and enabling has to create the user's folder.
    fs::create_directories(system_);
  }
  void TearDown() override {
    // No operation of the switch ever writes a system folder.
    EXPECT_EQ(files_.written_dirs.count(system_), 0u);
    EXPECT_EQ(files_.written_dirs.count(vendor_), 0u);
    // With an error code remove_all reports a failure there instead of throwing, so cleaning up
    // cannot fail a test.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Every call builds a new object on the same folders and the same recorder. The recorder is
  // passed by pointer, so errors set in files_ also reach an entry built earlier. The order of
  // system_dirs is their rank.
  XdgAutostartEntry entry(std::string program = kProgram) {
    return XdgAutostartEntry(XdgAutostartOptions{.system_dirs = {system_, vendor_},
                                                 .user_dir = user_,
                                                 .program_path = program,
                                                 .files = &files_});
  }

  // Creates the folder when it is missing and replaces an earlier file.
  static void put(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "Orvanta.desktop", std::ios::binary) << text;
  }
  // nullopt means that the file could not be opened; an empty file gives an empty string.
  static std::optional<std::string> get(const fs::path& dir) {
    std::ifstream in(dir / "Orvanta.desktop", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Without a file there is nothing to parse and the result is nullopt, so callers check it before
  // using the entry.
  static std::optional<DesktopEntry> parsed(const fs::path& dir) {
    auto text = get(dir);
    if (!text) return std::nullopt;
    return DesktopEntry::parse(*text);
  }

  fs::path root_;
  fs::path system_;
  fs::path vendor_;  // a second system folder, after the first in XDG_CONFIG_DIRS
  fs::path user_;
  RecordingFiles files_;
};

// One file decides as a whole: the user's if there is one, otherwise the one in the first system
// folder that has it. Keys are not merged, so a user copy without Exec is off even though the
// system entry has one. The deciding file is on if it has an Exec, Hidden is not true and
// X-GNOME-Autostart-enabled is not false.
TEST_F(XdgAutostartTest, TheEffectiveEntryDecides) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> vendor;
    std::optional<std::string> user;
    bool on;
  };
  // A std::string, so that the rows can append keys with +.
  const std::string ours = kOurEntry;
  const Case cases[] = {
      {"neither folder", std::nullopt, std::nullopt, std::nullopt, false},
      {"system entry only", ours, std::nullopt, std::nullopt, true},
      {"system entry with Hidden=true", ours + "Hidden=true\n", std::nullopt, std::nullopt, false},
      {"system entry switched off for GNOME", ours + "X-GNOME-Autostart-enabled=false\n",
       std::nullopt, std::nullopt, false},
      {"system entry without a start command", "[Desktop Entry]\nType=Application\n", std::nullopt,
       std::nullopt, false},
      {"user copy hides a system entry", ours, std::nullopt, "[Desktop Entry]\nHidden=true\n",
       false},
      {"user copy without a start command replaces a system entry", ours, std::nullopt,
       "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", false},
      {"user entry on over a system entry switched off", ours + "Hidden=true\n", std::nullopt, ours,
       true},
      {"user entry alone", std::nullopt, std::nullopt, ours, true},
      {"user entry switched off for GNOME", std::nullopt, std::nullopt,
       ours + "X-GNOME-Autostart-enabled=false\n", false},
      {"another program's path still counts", "[Desktop Entry]\nExec=/usr/bin/other\n",
       std::nullopt, std::nullopt, true},
      {"a switch that is no boolean counts as on", std::nullopt, std::nullopt,
       ours + "X-GNOME-Autostart-enabled=maybe\nHidden=2\n", true},
      {"the first system folder wins", ours + "Hidden=true\n", ours, std::nullopt, false},
      {"a later system folder counts when the first has none", std::nullopt, ours, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // This also removes the system folder made by SetUp, and put creates only what the row needs.
    // The first row therefore runs with no folder at all.
    fs::remove_all(root_);
    if (c.system) put(system_, *c.system);
    if (c.vendor) put(vendor_, *c.vendor);
    if (c.user) put(user_, *c.user);
    // A result that holds an error equals neither true nor false, so a failed read cannot pass for
    // "off".
    EXPECT_EQ(entry().is_enabled(), c.on) << c.what;
  }
}

// Whatever was there before, enabling must end in an entry that is on with our command, and
// disabling in one that is off. This includes a user file that does not parse, which enabling has
// to get past.
TEST_F(XdgAutostartTest, SwitchRoundTrips) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> user;
  };
  const std::string ours = kOurEntry;
  const Case cases[] = {
      {"nothing there", std::nullopt, std::nullopt},
      {"system entry only", ours, std::nullopt},
      {"system entry with Hidden=true", ours + "Hidden=true\n", std::nullopt},
      {"user copy hides a system entry", ours, "[Desktop Entry]\nHidden=true\n"},
      {"user entry only", std::nullopt, ours},
      {"user entry switched off", std::nullopt, ours + "X-GNOME-Autostart-enabled=false\n"},
      {"user entry that is no desktop entry", std::nullopt, "garbage\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    if (c.system) put(system_, *c.system);
    if (c.user) put(user_, *c.user);
    auto e = entry();
    // The second round starts from what the first disable left behind, a hiding user entry or no
    // file, which the starting states alone do not all cover.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(e.enable().has_value());
      EXPECT_EQ(e.is_enabled(), true);
      auto user = parsed(user_);
      ASSERT_TRUE(user.has_value());
      EXPECT_EQ(user->exec(), "\"/opt/Orvanta App/orvanta\" --hidden");

      ASSERT_TRUE(e.disable().has_value());
      EXPECT_EQ(e.is_enabled(), false);
      // The mere presence of a system entry decides, even if it is switched off itself, as in the
      // third row.
      if (c.system) {
        // Only a user entry that hides it can switch a system entry off.
        user = parsed(user_);
        ASSERT_TRUE(user.has_value());
        EXPECT_FALSE(user->is_enabled());
      } else {
        // With no system entry to hide, the user's file is removed, not left behind switched off.
        EXPECT_EQ(get(user_), std::nullopt);
      }
    }
    // Where the row has no system entry this compares nullopt with nullopt, so none may have been
    // created either.
    EXPECT_EQ(get(system_), c.system) << "the system entry stays as it was";
  }
}

TEST_F(XdgAutostartTest, EnableWritesAPlainUserEntry) {
  // The mode of a new file can depend on the process mask, so it is fixed for the call: 0666
  // without 022 is the 0644 wanted below. The mask is put back before the first ASSERT, which
  // could leave the test early and pass the changed mask on to later tests.
  const mode_t saved = ::umask(022);
  auto e = entry();
  const auto done = e.enable();
  ::umask(saved);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(get(user_), kOurEntry);
  EXPECT_EQ(get(system_), std::nullopt);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(user_), fs::directory_iterator()), 1);
  // Desktop entries are readable as usual; the folders made for them are the user's alone.
  EXPECT_EQ(fs::status(user_ / "Orvanta.desktop").permissions(), static_cast<fs::perms>(0644));
  // Under this mask a folder made with the usual 0777 would end up as 0755, so 0700 has to be
  // asked for. It holds for both levels, since "config" was missing too.
  EXPECT_EQ(fs::status(user_).permissions(), static_cast<fs::perms>(0700));
  EXPECT_EQ(fs::status(root_ / "config").permissions(), static_cast<fs::perms>(0700));
}

TEST_F(XdgAutostartTest, EnableKeepsWhatTheUsersEntryHoldsAndSwitchesItOn) {
  put(user_,
      "# kept\n[Desktop Entry]\nType=Application\nName=Orvanta\nName[de]=Orvanta-Knoten\n"
      "Exec=old\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
  auto e = entry();
  EXPECT_EQ(e.is_enabled(), false);
  ASSERT_TRUE(e.enable().has_value());
  // Exec is replaced in its old place, Hidden is dropped instead of being set to false, and the
  // GNOME switch turns to true. The comment and the translated name survive; writing adds a blank
  // line before the group.
  EXPECT_EQ(get(user_),
            "# kept\n\n[Desktop Entry]\nType=Application\nName=Orvanta\nName[de]=Orvanta-Knoten\n"
            "Exec=\"/opt/Orvanta App/orvanta\" --hidden\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(e.is_enabled(), true);
}

// Deleting the user's file would let the system entry take effect again, so disabling writes a
// user entry that hides it. That entry needs no Exec, as it is not meant to start anything.
TEST_F(XdgAutostartTest, DisableOverASystemEntryWritesHidden) {
  put(system_, kOurEntry);
  auto e = entry();
  EXPECT_EQ(e.is_enabled(), true);
  ASSERT_TRUE(e.disable().has_value());
  EXPECT_EQ(get(user_), "[Desktop Entry]\nType=Application\nName=Orvanta\nHidden=true\n");
  EXPECT_EQ(get(system_), kOurEntry);
  EXPECT_EQ(e.is_enabled(), false);
  // Again: nothing changes, and it still holds.
  ASSERT_TRUE(e.disable().has_value());
  EXPECT_EQ(get(user_), "[Desktop Entry]\nType=Application\nName=Orvanta\nHidden=true\n");
}

// A missing file is already the wanted state, not an error, and no hiding entry is written when
// there is nothing to hide.
TEST_F(XdgAutostartTest, DisableWithNothingThereSucceeds) {
  auto e = entry();
  EXPECT_TRUE(e.disable().has_value());
  EXPECT_TRUE(e.disable().has_value());
  EXPECT_EQ(e.is_enabled(), false);
  EXPECT_FALSE(fs::exists(user_ / "Orvanta.desktop"));
}

TEST_F(XdgAutostartTest, EntriesAreNeverWrittenThroughALink) {
  // A user entry that is a link to a file elsewhere: the write replaces the link, the file it
  // pointed at stays as it was.
  const fs::path elsewhere = root_ / "elsewhere.desktop";
  std::ofstream(elsewhere) << "[Desktop Entry]\nExec=keep\n";
  fs::create_directories(user_);
  fs::create_symlink(elsewhere, user_ / "Orvanta.desktop");
  auto e = entry();
  ASSERT_TRUE(e.enable().has_value());
  // is_symlink looks at the link itself. The parsed content below could not show the difference,
  // since opening a file follows links.
  EXPECT_FALSE(fs::is_symlink(user_ / "Orvanta.desktop"));
  const auto written = parsed(user_);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->exec(), "\"/opt/Orvanta App/orvanta\" --hidden");
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "[Desktop Entry]\nExec=keep\n");
}

// An entry that cannot be read or understood is reported as an error and not taken as "off". A bad
// user entry does not fall back to the system one either: both rows with a user failure have a
// good system entry.
TEST_F(XdgAutostartTest, UnreadableEntriesAreFailures) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> user;
    std::optional<std::errc> read_error;
    fs::path failing_dir;
  };
  const Case cases[] = {
      {"system entry is no key file", "Exec=\"x\" --hidden\n", std::nullopt, std::nullopt, {}},
      {"user entry is no key file", kOurEntry, std::string("\xff\xfe garbage\n"), std::nullopt, {}},
      {"start command that is not UTF-8",
       "[Desktop Entry]\nExec=\xff\n",
       std::nullopt,
       std::nullopt,
       {}},
      {"system folder cannot be read", std::nullopt, std::nullopt, std::errc::io_error, system_},
      {"user folder cannot be read", kOurEntry, std::nullopt, std::errc::permission_denied, user_},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    if (c.system) put(system_, *c.system);
    if (c.user) put(user_, *c.user);
    // Both settings are assigned in every row, so an error from one row does not carry over to the
    // next.
    files_.read_error = c.read_error;
    files_.failing_dir = c.failing_dir;
    const auto enabled = entry().is_enabled();
    ASSERT_FALSE(enabled.has_value()) << c.what;
    EXPECT_NE(enabled.error().find("Autostart-Eintrag "), std::string::npos) << enabled.error();
  }
}

TEST_F(XdgAutostartTest, WriteFailuresAreReported) {
  put(system_, kOurEntry);
  files_.failing_dir = user_;
  files_.write_error = std::errc::read_only_file_system;
  auto e = entry();
  // The braces run enable and then disable, both before the first check. Disabling has to write
  // here as well, because the system entry must be hidden.
  for (const auto& done : {e.enable(), e.disable()}) {
    ASSERT_FALSE(done.has_value());
    // The wording comes from the library, so the expected text is taken from the same error code.
    EXPECT_NE(done.error().find(std::make_error_code(std::errc::read_only_file_system).message()),
              std::string::npos)
        << done.error();
  }
  EXPECT_EQ(get(user_), std::nullopt);
  EXPECT_EQ(get(system_), kOurEntry);

  // Without a system entry, disabling removes the user's, and that may fail as well.
  fs::remove_all(system_);
  // With the system folder gone, disabling takes its other path and removes the user's file. The
  // write error set above makes that fail too, and the file must still be there afterwards.
  put(user_, kOurEntry);
  ASSERT_FALSE(e.disable().has_value());
  EXPECT_EQ(get(user_), kOurEntry);
}

// Two layers of escaping lie on top of each other. The command line puts a backslash before
// quotes, backticks, dollars and backslashes and doubles each percent sign; the key file then
// doubles every backslash. So \e in the path is \\e in the command and \\\\e in the file.
TEST_F(XdgAutostartTest, ProgramPathIsQuotedForTheDesktopSession) {
  EXPECT_EQ(hidden_start_command_line("/opt/a \"b\" `c` $d \\e 100%/orvanta"),
            R"("/opt/a \"b\" \`c\` \$d \\e 100%%/orvanta" --hidden)");
  const std::string program = "/opt/a \"b\" \\e 100%/orvanta";
  auto e = entry(program);
  ASSERT_TRUE(e.enable().has_value());
  const auto stored = parsed(user_);
  ASSERT_TRUE(stored.has_value());
  // Parsing undoes the key file's layer only, so exec() gives the quoted command line and not the
  // bare path.
  EXPECT_EQ(stored->exec(), hidden_start_command_line(program));
  // The key file's own escape doubles the backslashes of the Exec line once more.
  EXPECT_NE(get(user_)->find(R"(Exec="/opt/a \\"b\\" \\\\e 100%%/orvanta" --hidden)"),
            std::string::npos)
      << *get(user_);
}

TEST_F(XdgAutostartTest, ProgramPathThatIsNotUtf8IsRefused) {
  auto e = entry("/opt/\xff/orvanta");
  EXPECT_FALSE(e.enable().has_value());
  // The refusal comes before anything is created: not even the folder is there.
  EXPECT_FALSE(fs::exists(user_));
}

// Sets variables for one test and puts back what was there before.
class ScopedEnv {
 public:
  // nullopt removes the variable, which is not the same as setting it to an empty string.
  void set(const char* name, std::optional<std::string> value) {
    // Only the first call for a name saves the old value. The test below sets some variables
    // twice, and a second save would keep the test's own value as the one to restore.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied, because the pointer from getenv may not survive the change that
      // follows.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs as well when an ASSERT leaves the test early.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(XdgAutostartTest, DefaultFoldersFollowTheEnvironment) {
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (root_ / "cfg").string());
  env.set("XDG_CONFIG_DIRS", std::nullopt);
  env.set("APPIMAGE", std::nullopt);
  auto options = default_xdg_autostart_options();
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->system_dirs, std::vector<fs::path>{"/etc/xdg/autostart"});
  EXPECT_EQ(options->user_dir, root_ / "cfg" / "autostart");
  // Without APPIMAGE the program path is the target of the link to the running executable, here
  // the test binary.
  EXPECT_EQ(options->program_path, fs::read_symlink("/proc/self/exe").string());

  // A relative XDG_CONFIG_HOME is ignored, and the user's folder falls back to .config below HOME.
  env.set("XDG_CONFIG_HOME", "relative/cfg");
  env.set("HOME", root_.string());
  // Of the four parts the relative and the empty one are dropped. The two that remain keep their
  // order, and the trailing slash does not end up doubled.
  env.set("XDG_CONFIG_DIRS", "/etc/xdg/xdg-plasma:relative::/usr/share/xdg/");
  env.set("APPIMAGE", "/home/mia/Orvanta.AppImage");
  options = default_xdg_autostart_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->user_dir, root_ / ".config" / "autostart");
  EXPECT_EQ(options->system_dirs,
            (std::vector<fs::path>{"/etc/xdg/xdg-plasma/autostart", "/usr/share/xdg/autostart"}));
  EXPECT_EQ(options->program_path, "/home/mia/Orvanta.AppImage");

  // With no usable part left, the default folder applies as if the variable were unset.
  env.set("XDG_CONFIG_DIRS", "relative");
  options = default_xdg_autostart_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->system_dirs, std::vector<fs::path>{"/etc/xdg/autostart"});
}

// Linux adds " (deleted)" to the link target once the running file has been replaced. It is cut
// only at the very end, so a folder whose name contains the words stays intact. An AppImage runs
// from a temporary mount, so the path in its variable wins, but only if it is absolute.
TEST(InstalledProgramPath, IsWhatALaterStartFinds) {
  struct Case {
    const char* what;
    const char* exe_target;
    // nullptr stands for an unset variable, "" for one that is set but empty; both leave the link
    // target in charge.
    const char* appimage;
    const char* path;
  } cases[] = {
      {"the running file", "/usr/bin/orvanta", nullptr, "/usr/bin/orvanta"},
      {"replaced by an upgrade", "/usr/bin/orvanta (deleted)", nullptr, "/usr/bin/orvanta"},
      {"a name that merely contains the words", "/opt/a (deleted)/orvanta", nullptr,
       "/opt/a (deleted)/orvanta"},
      {"an AppImage", "/tmp/.mount_OrvXYZ/usr/bin/orvanta", "/home/mia/Orvanta.AppImage",
       "/home/mia/Orvanta.AppImage"},
      {"an AppImage variable that is no path", "/usr/bin/orvanta", "Orvanta.AppImage",
       "/usr/bin/orvanta"},
      {"an empty AppImage variable", "/usr/bin/orvanta", "", "/usr/bin/orvanta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed_program_path(c.exe_target, c.appimage), c.path) << c.what;
  }
}

}  // namespace
}  // namespace orvanta
