// The package runtime of a Flatpak sandbox on a temporary info file and host autostart folder,
// with the desktop portal replaced by a fake that records what it was asked.
#include "flatpak_runtime.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "autostart.h"
#include "shell_fakes.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// Shared by the fixture and each FakePortal, so a test can set the answer beforehand and read the
// requests after the portal object is gone. The default answer is a granted request: response 0
// with start at login allowed.
struct PortalLog {
  std::vector<std::pair<bool, std::vector<std::string>>> requests;
  std::expected<BackgroundPortal::Answer, std::string> answer =
      BackgroundPortal::Answer{.response = 0, .autostart = true};
};

class FakePortal final : public BackgroundPortal {
 public:
  explicit FakePortal(std::shared_ptr<PortalLog> log) : log_(std::move(log)) {}
  std::expected<Answer, std::string> request_background(
      bool autostart, const std::vector<std::string>& command_line) override {
    log_->requests.emplace_back(autostart, command_line);
    return log_->answer;
  }

 private:
  std::shared_ptr<PortalLog> log_;
};

class FlatpakRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("orvanta-flatpak-" + std::to_string(rd()));
    fs::create_directories(root_ / "autostart");
  }
  void TearDown() override {
    // The overload with an error code keeps remove_all from throwing out of the teardown; a
    // leftover temporary folder is not a test failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void sandbox(const std::string& info = "[Application]\nname=network.belmora.orvanta\n") {
    std::ofstream(root_ / "flatpak-info") << info;
  }
  // The file name repeats the application id that sandbox() writes by default; the two must stay
  // the same for the task to find this entry.
  void host_entry(const std::string& text) {
    std::ofstream(root_ / "autostart" / "network.belmora.orvanta.desktop") << text;
  }

  // Nothing has to exist on disk yet: a test may build the runtime first and write the info file
  // later. The portal is a factory, and the portals it makes write to the same log_.
  FlatpakRuntime runtime(std::vector<std::string> arguments = {"/app/bin/orvanta"}) {
    return FlatpakRuntime(
        FlatpakOptions{.info_file = root_ / "flatpak-info",
                       .host_autostart_dir = root_ / "autostart",
                       .program_path = "/app/bin/orvanta",
                       .arguments = std::move(arguments),
                       .portal = [log = log_] { return std::make_unique<FakePortal>(log); }});
  }

  // The runtime is a temporary that is gone when this returns, so the task has to work without it.
  // A missing task is recorded as a failure and handed back as null.
  std::unique_ptr<StartupTask> task() {
    auto got = runtime().get_startup_task();
    EXPECT_TRUE(got.has_value()) << got.error();
    return got ? std::move(*got) : nullptr;
  }

  fs::path root_;
  std::shared_ptr<PortalLog> log_ = std::make_shared<PortalLog>();
};

TEST_F(FlatpakRuntimeTest, PackageIdentityIsTheSandboxTestedAfresh) {
  // One runtime object sees the info file missing, present and missing again, so an answer
  // remembered from the first call would fail here.
  auto rt = runtime();
  EXPECT_FALSE(rt.has_package_identity());
  EXPECT_FALSE(rt.get_startup_task().has_value());
  sandbox();
  EXPECT_TRUE(rt.has_package_identity());
  fs::remove(root_ / "flatpak-info");
  EXPECT_FALSE(rt.has_package_identity());
}

TEST_F(FlatpakRuntimeTest, StartUpTaskLaunchIsTheHiddenStartInsideTheSandbox) {
  EXPECT_FALSE(runtime({"/app/bin/orvanta", "--hidden"}).is_startup_task_activation());
  sandbox();
  EXPECT_TRUE(runtime({"/app/bin/orvanta", "--hidden"}).is_startup_task_activation());
  EXPECT_FALSE(runtime({"/app/bin/orvanta"}).is_startup_task_activation());
  // The argument is compared exactly: another case or a single dash does not count as the hidden
  // start.
  EXPECT_FALSE(runtime({"/app/bin/orvanta", "--Hidden", "-hidden"}).is_startup_task_activation());
}

TEST_F(FlatpakRuntimeTest, InfoFileWithoutAppIdGivesNoTask) {
  sandbox("[Application]\nruntime=x\n");
  const auto got = runtime().get_startup_task();
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
}

TEST_F(FlatpakRuntimeTest, StateIsReadFromTheHostsAutostartEntry) {
  sandbox();
  // The states as the rows show them: 0 without an entry, 1 when the entry is there but switched
  // off by either key, 2 when it is in force.
  struct Case {
    const char* what;
    std::optional<std::string> entry;
    std::expected<std::uint32_t, std::string> state;
  };
  const Case cases[] = {
      {"no entry", std::nullopt, 0u},
      {"entry", "[Desktop Entry]\nExec=flatpak run network.belmora.orvanta --hidden\n", 2u},
      {"switched off by the user", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n",
       1u},
      {"hidden by the user", "[Desktop Entry]\nExec=x\nHidden=true\n", 1u},
  };
  for (const auto& c : cases) {
    // Removed before each row, so that the row without an entry does not depend on its place in
    // the table.
    fs::remove(root_ / "autostart" / "network.belmora.orvanta.desktop");
    if (c.entry) host_entry(*c.entry);
    EXPECT_EQ(task()->state(), c.state) << c.what;
  }
  // An entry that cannot be parsed is an error and not state 0, which would read as "no entry".
  // Reading the state sends the portal no request, neither here nor in the rows above.
  host_entry("not a key file");
  EXPECT_FALSE(task()->state().has_value());
  EXPECT_TRUE(log_->requests.empty());
}

TEST_F(FlatpakRuntimeTest, EnableAsksThePortalForStartAtLoginHidden) {
  sandbox();
  struct Case {
    std::expected<BackgroundPortal::Answer, std::string> answer;
    std::expected<std::uint32_t, std::string> state;
  };
  // The state comes from the portal's answer; no host entry is written here, yet the first row
  // gives 2. A refusal and a cancelled dialog both give 1, response 2 becomes an error that
  // carries the number in hexadecimal, and an error of the portal call itself passes through
  // unchanged.
  const Case cases[] = {
      {BackgroundPortal::Answer{0, true}, 2u},
      {BackgroundPortal::Answer{0, false}, 1u},  // background allowed, start at login not
      {BackgroundPortal::Answer{1, false}, 1u},  // the user cancelled the dialog
      {BackgroundPortal::Answer{2, false},
       std::unexpected(std::string("Das Portal hat die Anfrage nicht ausgeführt (0x00000002)"))},
      {std::unexpected(std::string("kein Portal (0x00000002)")),
       std::unexpected(std::string("kein Portal (0x00000002)"))},
  };
  for (const auto& c : cases) {
    log_->requests.clear();
    log_->answer = c.answer;
    EXPECT_EQ(task()->request_enable(), c.state);
    ASSERT_EQ(log_->requests.size(), 1u);
    EXPECT_TRUE(log_->requests[0].first);
    EXPECT_EQ(log_->requests[0].second, (std::vector<std::string>{"/app/bin/orvanta", "--hidden"}));
  }
}

TEST_F(FlatpakRuntimeTest, DisableAsksThePortalToEndStartAtLogin) {
  sandbox();
  log_->answer = BackgroundPortal::Answer{0, false};
  EXPECT_TRUE(task()->disable().has_value());
  ASSERT_EQ(log_->requests.size(), 1u);
  EXPECT_FALSE(log_->requests[0].first);
  // A cancelled request is a failure for disable, while request_enable turns the same response
  // into state 1: start at login was not ended, and the caller has to learn that.
  log_->answer = BackgroundPortal::Answer{1, false};
  EXPECT_FALSE(task()->disable().has_value());
  log_->answer = std::unexpected(std::string("weg"));
  EXPECT_EQ(task()->disable(), std::unexpected(std::string("weg")));
}

TEST_F(FlatpakRuntimeTest, RefusedStartAtLoginAnswersTheRefusalText) {
  sandbox();
  log_->answer = BackgroundPortal::Answer{0, false};
  auto rt = runtime();
  testing::FakeAutostartEntry entry;
  EXPECT_EQ(set_autostart(entry, rt, true), std::unexpected(std::string(kAutostartRefusedText)));
  // The setting is read back from the host's entry and not from the request: it is false while the
  // folder is empty and true once an entry is written, although the portal's answer stays a
  // refusal.
  EXPECT_FALSE(read_settings(entry, rt).autostart);
  host_entry("[Desktop Entry]\nExec=x\n");
  EXPECT_TRUE(read_settings(entry, rt).autostart);
  // With a package identity the switch goes through the portal alone; the program's own autostart
  // entry stays untouched.
  EXPECT_TRUE(entry.changes.empty());
}

}  // namespace
}  // namespace orvanta
