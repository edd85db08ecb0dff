// The real program on an X display of its own, pointed at an in-process devnet through the
// start-up environment. Run by with_display.sh, which gives each test its own display, session
// bus and keyring.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app_harness.h"
#include "content_policy.h"
#include "devnet/devnet.h"
#include "page_embedding.h"

namespace orvanta::app_test {
namespace {

namespace fs = std::filesystem;

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    out_ = fs::path(ORVANTA_APP_TEST_OUTPUT) / info->name();
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::random_device rd;
    data_ = fs::temp_directory_path() / ("orvanta-app-" + std::to_string(rd()));
    ASSERT_TRUE(net_.start());
    // Children inherit these: the program directly, or through WebKitWebDriver.
    ::setenv("ORVANTA_DATA", data_.c_str(), 1);
    ::setenv("ORVANTA_FILE_SECRETS", "1", 1);
    ::setenv("ORVANTA_API", net_.api_url().c_str(), 1);
    ::setenv("ORVANTA_REGISTER", net_.register_url().c_str(), 1);
    ::setenv("ORVANTA_CHUNKS", net_.headers_url().c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  void TearDown() override {
    net_.stop();
    fs::remove_all(data_);
  }

  std::unique_ptr<Child> start(std::vector<std::string> args, const std::string& log_name,
                               std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ORVANTA_APP_BINARY);
    return std::make_unique<Child>(std::move(args), out_ / log_name, env);
  }

  fs::path out_;
  fs::path data_;
  devnet::Devnet net_{devnet::Options{.ledger_length = 300}};
};

std::string expected_policy() {
  std::ifstream in(fs::path(ORVANTA_PAGE_DIR) / "app.js", std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return content_security_policy(embed::script_hash_source(script));
}

// Calls a command over the page's bridge; {"ok": result} or {"err": text}.
nlohmann::json invoke(WebDriver& driver, const std::string& call) {
  return driver.run_async(
      "const done = arguments[arguments.length - 1];"
      "window.__ORVANTA__.invoke(" +
      call + ").then(r => done({ok: r}), e => done({err: e}));");
}

TEST_F(App, ServesThePageUnderItsPolicyAndAnswersOverTheBridge) {
  ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
  WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
  ASSERT_TRUE(driver.has_session()) << driver.error();
  EXPECT_EQ(driver.url(), "orvanta://localhost/index.html");

  // The page gets the bridge and nothing else of the shell.
  EXPECT_EQ(driver.run_async("arguments[0]([typeof window.__ORVANTA__.invoke,"
                             " Object.keys(window.__ORVANTA__)])"),
            nlohmann::json::parse(R"(["function", ["invoke"]])"));

  // A fresh node, as start-up built it.
  const nlohmann::json status = invoke(driver, "'status'");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["state"], "not_connected");
  ASSERT_EQ(status["ok"]["ledgers"].size(), 2u) << status.dump();
  EXPECT_EQ(status["ok"]["ledgers"][0]["ledger"], "cold:zor");
  EXPECT_EQ(status["ok"]["ledgers"][1]["ledger"], "cold:zoc");

  // Names are matched exactly; the shell's own rejection reaches the page as the error text.
  EXPECT_EQ(invoke(driver, "'Status'"), nlohmann::json({{"err", "Command Status not found"}}));
  EXPECT_EQ(invoke(driver, "'status '"), nlohmann::json({{"err", "Command status  not found"}}));

  // The tray's pause item, reached through the application's actions on the session bus.
  Bus bus;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); }));
  bus.activate("pause");
  EXPECT_EQ(invoke(driver, "'status'")["ok"]["state"], "paused");
  bus.activate("pause");
  EXPECT_EQ(invoke(driver, "'status'")["ok"]["state"], "not_connected");

  // An inline script and a font from another origin are refused by the policy sent with the
  // page; the violations name the policy as the program sent it.
  const std::string foreign = net_.base_url() + "/foreign-font.woff2";
  const nlohmann::json refused = driver.run_async(R"JS(
    const done = arguments[arguments.length - 1];
    const seen = [];
    document.addEventListener('securitypolicyviolation', e =>
        seen.push({directive: e.effectiveDirective, policy: e.originalPolicy}));
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true;';
    document.head.appendChild(inline);
    new FontFace('Foreign', 'url()JS" + foreign + R"JS()').load().then(
        () => finish('loaded'), e => finish(String(e)));
    function finish(font) {
      const check = () => seen.length >= 2
          ? done({inlineRan: window.inlineRan === true, font, seen})
          : setTimeout(check, 20);
      check();
    }
  )JS");
  ASSERT_TRUE(refused.contains("seen")) << refused.dump();
  EXPECT_EQ(refused["inlineRan"], false);
  EXPECT_NE(refused["font"], "loaded");
  std::set<std::string> directives;
  for (const auto& v : refused["seen"]) {
    directives.insert(v["directive"]);
    EXPECT_EQ(v["policy"], expected_policy());
  }
  EXPECT_EQ(directives, (std::set<std::string>{"script-src-elem", "font-src"})) << refused.dump();
  for (const auto& request : net_.requests()) EXPECT_NE(request.path, "/foreign-font.woff2");

  // The picture of the window for the run's output, once the page has painted.
  driver.run_async(
      "const done = arguments[0];"
      "document.fonts.ready.then(() => requestAnimationFrame(() =>"
      "    requestAnimationFrame(() => done(true))));");
  EXPECT_TRUE(save_screenshot(out_ / "window.png"));
}

TEST_F(App, SecondStartHandsOverClosingHidesAndQuitEnds) {
  auto first = start({}, "first.log");
  Bus bus;
  XScreen display;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << first->log();
  std::optional<XWindow> window;
  ASSERT_TRUE(wait_until([&] {
    window = display.main_window();
    return window && display.viewable(*window);
  })) << first->log();

  // Created at 880 × 660, centred, never smaller than 720 × 560.
  const auto [screen_w, screen_h] = display.screen_size();
  const auto g = display.geometry(*window);
  EXPECT_EQ(g.width, 880);
  EXPECT_EQ(g.height, 660);
  EXPECT_NEAR(g.x, (screen_w - 880) / 2, 1);
  EXPECT_NEAR(g.y, (screen_h - 660) / 2, 1);
  EXPECT_EQ(display.min_size(*window), (std::pair{720, 560}));

  // Closing only hides: the program keeps running.
  display.request_close(*window);
  ASSERT_TRUE(wait_until([&] { return !display.viewable(*window); }));
  EXPECT_TRUE(first->running());

  // A second start, even hidden and without any display to open, hands over and ends with 0;
  // the first brings its window back.
  auto second = start({"--hidden"}, "second.log", {{"DISPLAY", std::nullopt}});
  EXPECT_EQ(second->wait_exit(30s), 0) << second->log();
  EXPECT_TRUE(wait_until([&] { return display.viewable(*window); }));
  EXPECT_TRUE(first->running());

  bus.activate("quit");
  EXPECT_EQ(first->wait_exit(30s), 0) << first->log();
}

TEST_F(App, HiddenStartKeepsTheWindowHiddenUntilOpened) {
  // This start keeps its identity in the session's Secret Service.
  auto app = start({"--hidden"}, "app.log", {{"ORVANTA_FILE_SECRETS", std::nullopt}});
  Bus bus;
  XScreen display;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const auto window = display.main_window();
  EXPECT_FALSE(window && display.viewable(*window));

  // The tray's open item shows it.
  bus.activate("open");
  std::optional<XWindow> shown;
  EXPECT_TRUE(wait_until([&] {
    shown = display.main_window();
    return shown && display.viewable(*shown);
  }));

  bus.activate("quit");
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(App, FailedStartsEndWithStatus101AndTheirText) {
  std::ofstream(out_ / "plain-file") << "x";
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string text;
  } cases[] = {
      {"data folder below a file",
       {{"ORVANTA_DATA", (out_ / "plain-file" / "data").string()}},
       "Orvanta: Einrichtung fehlgeschlagen: Datenordner "},
      {"no display", {{"DISPLAY", std::nullopt}}, "Orvanta konnte nicht starten: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start({}, std::string(c.name) + ".log", c.env);
    EXPECT_EQ(app->wait_exit(30s), 101) << app->log();
    EXPECT_NE(app->log().find(c.text), std::string::npos) << app->log();
  }
}

}  // namespace
}  // namespace orvanta::app_test
