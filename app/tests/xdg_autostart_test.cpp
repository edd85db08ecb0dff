// Start at login on XDG autostart, with both folders temporary: the system folder's refusals are
// made by a file layer that answers for it as the system would answer a user, so the tests mean
// the same as root and never touch the real folders.
#include "xdg_autostart.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "desktop_entry.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The real files, except that operations on paths in `refused_dir` fail with the error set for
// them.
class RefusingFiles final : public AutostartFiles {
 public:
  std::expected<std::optional<std::string>, std::error_code> read(const fs::path& path) override {
    if (auto e = refusal(path, read_error)) return std::unexpected(*e);
    return real_autostart_files().read(path);
  }
  std::expected<void, std::error_code> write(const fs::path& path,
                                             std::string_view bytes) override {
    if (auto e = refusal(path, write_error)) return std::unexpected(*e);
    return real_autostart_files().write(path, bytes);
  }
  std::expected<void, std::error_code> remove(const fs::path& path) override {
    if (auto e = refusal(path, write_error)) return std::unexpected(*e);
    return real_autostart_files().remove(path);
  }

  fs::path refused_dir;
  std::optional<std::errc> read_error;
  std::optional<std::errc> write_error;

 private:
  std::optional<std::error_code> refusal(const fs::path& path, std::optional<std::errc> error) {
    if (!error || path.parent_path() != refused_dir) return std::nullopt;
    return std::make_error_code(*error);
  }
};

constexpr const char* kProgram = "/opt/Orvanta App/orvanta";
constexpr const char* kOurEntry =
    "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=\"/opt/Orvanta App/orvanta\" --hidden\n";

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("orvanta-autostart-" + std::to_string(rd()));
    system_ = root_ / "etc-xdg" / "autostart";
    user_ = root_ / "config" / "autostart";
    fs::create_directories(system_);
    files_.refused_dir = system_;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  XdgAutostartEntry entry(std::string program = kProgram) {
    return XdgAutostartEntry(XdgAutostartOptions{
        .system_dir = system_, .user_dir = user_, .program_path = program, .files = &files_});
  }

  // The system folder refuses writes as it does for a user.
  void system_read_only(std::errc error = std::errc::permission_denied) {
    files_.write_error = error;
  }

  static void put(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "Orvanta.desktop", std::ios::binary) << text;
  }
  static std::optional<std::string> get(const fs::path& dir) {
    std::ifstream in(dir / "Orvanta.desktop", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  fs::path system_;
  fs::path user_;
  RefusingFiles files_;
};

TEST_F(XdgAutostartTest, EnableWritesTheSystemEntryWhenTheSystemFolderIsWritable) {
  auto e = entry();
  EXPECT_EQ(e.is_enabled(), false);
  ASSERT_TRUE(e.enable().has_value());
  // No enabled state was recorded before, so none is written: only the start command.
  EXPECT_EQ(get(system_), kOurEntry);
  EXPECT_FALSE(fs::exists(user_));
  EXPECT_EQ(e.is_enabled(), true);
  // Nothing else was left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(system_), fs::directory_iterator()), 1);
}

class RefusedSystemFolderTest : public XdgAutostartTest,
                                public ::testing::WithParamInterface<std::errc> {};

TEST_P(RefusedSystemFolderTest, EnableGoesToTheUsersFolder) {
  system_read_only(GetParam());
  auto e = entry();
  ASSERT_TRUE(e.enable().has_value());
  EXPECT_EQ(get(user_), kOurEntry);
  EXPECT_EQ(get(system_), std::nullopt);
  EXPECT_EQ(e.is_enabled(), true);
}

std::string errno_name(std::errc error) {
  switch (error) {
    case std::errc::permission_denied:
      return "EACCES";
    case std::errc::operation_not_permitted:
      return "EPERM";
    default:
      return "EROFS";
  }
}

INSTANTIATE_TEST_SUITE_P(AccessDenied, RefusedSystemFolderTest,
                         ::testing::Values(std::errc::permission_denied,
                                           std::errc::operation_not_permitted,
                                           std::errc::read_only_file_system),
                         [](const auto& info) { return errno_name(info.param); });

TEST_F(XdgAutostartTest, OtherSystemFolderFailuresEndTheEnable) {
  system_read_only(std::errc::io_error);
  auto e = entry();
  const auto done = e.enable();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find(std::make_error_code(std::errc::io_error).message()),
            std::string::npos)
      << done.error();
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(XdgAutostartTest, UserSwitchedOffThenEnableRewritesTheState) {
  system_read_only();
  put(user_,
      "# kept\n[Desktop Entry]\nType=Application\nName=Orvanta\nName[de]=Orvanta-Knoten\n"
      "Exec=\"/opt/Orvanta App/orvanta\" --hidden\nX-GNOME-Autostart-enabled=false\n");
  auto e = entry();
  EXPECT_EQ(e.is_enabled(), false);
  ASSERT_TRUE(e.enable().has_value());
  EXPECT_EQ(get(user_),
            "# kept\n\n[Desktop Entry]\nType=Application\nName=Orvanta\nName[de]=Orvanta-Knoten\n"
            "Exec=\"/opt/Orvanta App/orvanta\" --hidden\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(e.is_enabled(), true);
}

TEST_F(XdgAutostartTest, HiddenIsRewrittenWhereItIsRecorded) {
  put(system_, "[Desktop Entry]\nExec=old\nHidden=true\n");
  auto e = entry();
  ASSERT_TRUE(e.enable().has_value());
  const auto entry = DesktopEntry::parse(*get(system_));
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->is_enabled());
  EXPECT_EQ(entry->exec(), "\"/opt/Orvanta App/orvanta\" --hidden");
  EXPECT_NE(get(system_)->find("\nHidden=false\n"), std::string::npos) << *get(system_);
}

TEST_F(XdgAutostartTest, EntryIsOnOnlyWhenBothFoldersApprove) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> user;
    bool on;
  };
  const std::string ours = kOurEntry;
  const Case cases[] = {
      {"system entry alone", ours, std::nullopt, true},
      {"user entry alone", std::nullopt, ours, true},
      {"another program's path still counts", "[Desktop Entry]\nExec=/usr/bin/other\n",
       std::nullopt, true},
      {"user switched the system entry off (Hidden)", ours, "[Desktop Entry]\nHidden=true\n",
       false},
      {"user switched the system entry off (GNOME)", ours,
       "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"system copy off, user entry on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", ours,
       false},
      {"approval without any start command", std::nullopt,
       "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", false},
      {"an approval that is no boolean counts as on", ours,
       "[Desktop Entry]\nX-GNOME-Autostart-enabled=maybe\nHidden=2\n", true},
      {"approvals on in both", ours + "Hidden=false\n", ours + "X-GNOME-Autostart-enabled=true\n",
       true},
      {"neither folder", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    if (c.system) put(system_, *c.system);
    if (c.user) put(user_, *c.user);
    EXPECT_EQ(entry().is_enabled(), c.on) << c.what;
  }
}

TEST_F(XdgAutostartTest, UnreadableEntriesAreFailures) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> user;
    std::optional<std::errc> read_error;
  };
  const Case cases[] = {
      {"system entry is no key file", "Exec=\"x\" --hidden\n", std::nullopt, std::nullopt},
      {"user entry is no key file", std::nullopt, std::string("\xff\xfe garbage\n"), std::nullopt},
      {"start command that is not UTF-8", "[Desktop Entry]\nExec=\xff\n", std::nullopt,
       std::nullopt},
      {"approval of an unreadable user entry", kOurEntry, std::string("no group\n"), std::nullopt},
      {"system folder cannot be read", std::nullopt, kOurEntry, std::errc::io_error},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    if (c.system) put(system_, *c.system);
    if (c.user) put(user_, *c.user);
    files_.read_error = c.read_error;
    const auto enabled = entry().is_enabled();
    ASSERT_FALSE(enabled.has_value()) << c.what;
    EXPECT_NE(enabled.error().find("Autostart-Eintrag "), std::string::npos) << enabled.error();
  }
}

TEST_F(XdgAutostartTest, DisableRemovesTheStartCommandAndLeavesApprovals) {
  put(system_, std::string(kOurEntry) + "X-GNOME-Autostart-enabled=false\n");
  put(user_, kOurEntry);
  auto e = entry();
  ASSERT_TRUE(e.disable().has_value());
  // The system entry keeps its recorded state, without a start command; ours alone goes whole.
  EXPECT_EQ(get(system_),
            "[Desktop Entry]\nType=Application\nName=Orvanta\n"
            "X-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(get(user_), std::nullopt);
  EXPECT_EQ(e.is_enabled(), false);

  // A later enable overwrites the state left behind.
  ASSERT_TRUE(e.enable().has_value());
  EXPECT_EQ(get(system_),
            "[Desktop Entry]\nType=Application\nName=Orvanta\nX-GNOME-Autostart-enabled=true\n"
            "Exec=\"/opt/Orvanta App/orvanta\" --hidden\n");
  EXPECT_EQ(e.is_enabled(), true);
}

TEST_F(XdgAutostartTest, DisableWithNothingThereSucceeds) {
  auto e = entry();
  EXPECT_TRUE(e.disable().has_value());
  EXPECT_TRUE(e.disable().has_value());
  EXPECT_EQ(e.is_enabled(), false);
}

TEST_F(XdgAutostartTest, DisablePassesOverARefusingSystemFolder) {
  put(system_, kOurEntry);
  put(user_, kOurEntry);
  system_read_only();
  auto e = entry();
  ASSERT_TRUE(e.disable().has_value());
  EXPECT_EQ(get(user_), std::nullopt);
  EXPECT_EQ(get(system_), kOurEntry);  // not ours to remove
  EXPECT_EQ(e.is_enabled(), true);
}

TEST_F(XdgAutostartTest, DisableEndsAtOtherFailures) {
  put(system_, kOurEntry);
  put(user_, kOurEntry);
  system_read_only(std::errc::io_error);
  ASSERT_FALSE(entry().disable().has_value());
  EXPECT_EQ(get(user_), kOurEntry);  // the system folder's failure ended it before

  files_.write_error.reset();
  files_.refused_dir = user_;
  files_.write_error = std::errc::permission_denied;
  ASSERT_FALSE(entry().disable().has_value());  // the user's folder passes over nothing
  EXPECT_EQ(get(system_), std::nullopt);
}

TEST_F(XdgAutostartTest, ProgramPathIsQuotedForTheDesktopSession) {
  EXPECT_EQ(hidden_start_command_line("/opt/a \"b\" `c` $d \\e 100%/orvanta"),
            R"("/opt/a \"b\" \`c\` \$d \\e 100%%/orvanta" --hidden)");
  const std::string program = "/opt/a \"b\" \\e 100%/orvanta";
  auto e = entry(program);
  ASSERT_TRUE(e.enable().has_value());
  const auto stored = DesktopEntry::parse(*get(system_));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->exec(), hidden_start_command_line(program));
  // The key file's own escape doubles the backslashes of the Exec line once more.
  EXPECT_NE(get(system_)->find(R"(Exec="/opt/a \\"b\\" \\\\e 100%%/orvanta" --hidden)"),
            std::string::npos)
      << *get(system_);
}

TEST_F(XdgAutostartTest, ProgramPathThatIsNotUtf8IsRefused) {
  auto e = entry("/opt/\xff/orvanta");
  EXPECT_FALSE(e.enable().has_value());
  EXPECT_EQ(get(system_), std::nullopt);
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(XdgAutostartTest, DefaultFoldersFollowTheEnvironment) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::string config = saved_config ? saved_config : "";
  const std::string home = saved_home ? saved_home : "";

  ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  auto options = default_xdg_autostart_options();
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->system_dir, "/etc/xdg/autostart");
  EXPECT_EQ(options->user_dir, root_ / "cfg" / "autostart");
  EXPECT_EQ(options->program_path, fs::read_symlink("/proc/self/exe").string());

  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  ::setenv("HOME", root_.c_str(), 1);
  options = default_xdg_autostart_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->user_dir, root_ / ".config" / "autostart");

  if (saved_config) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace orvanta
