// The real program on an X display of its own, pointed at an in-process devnet through the
// start-up environment. Run by with_display.sh, which gives each test its own display, session
// bus and keyring.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_harness.h"
#include "content_policy.h"
#include "devnet/devnet.h"
#include "page_embedding.h"
#include "program_test.h"

namespace orvanta::app_test {
namespace {

namespace fs = std::filesystem;

class App : public ProgramTest {
 protected:
  App()
      : ProgramTest(
            "", "orvanta-app-",
            // Small enough that a node catches up in one pass, long enough that tips show digit
            // grouping; pairings connect only when a test confirms them.
            devnet::Options{.ledger_length = 1500, .service = {.confirm_after_polls = 0}}) {}

};

// WebKit's web process as its name stands in /proc (cut to 15 characters).
constexpr const char* kWebProcess = "WebKitWebProces";

// The program's web processes, once it has one; empty when none started in time.
std::vector<pid_t> web_processes(const Child& app) {
  std::vector<pid_t> web;
  wait_until([&] {
    web = children_named(app.pid(), kWebProcess);
    return !web.empty();
  });
  return web;
}

// Entries of /proc/PID/environ end with a NUL; one in front makes every name follow a NUL.
std::string environment_of(pid_t pid) {
  return std::string(1, '\0') + read_file("/proc/" + std::to_string(pid) + "/environ");
}

std::string expected_policy() {
  std::ifstream in(fs::path(ORVANTA_PAGE_DIR) / "app.js", std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return content_security_policy(embed::script_hash_source(script));
}

// The pixels of the build's icon of `size` as _NET_WM_ICON carries them: ARGB, not premultiplied.
std::vector<unsigned long> icon_argb(int size) {
  const std::string file = std::string(ORVANTA_ICON_DIR) + "/" + std::to_string(size) + "x" +
                           std::to_string(size) + "/apps/network.belmora.orvanta.png";
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  std::vector<unsigned long> argb;
  if (image == nullptr) return argb;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const unsigned long a = channels == 4 ? p[3] : 255;
      argb.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 |
                     static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(image);
  return argb;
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
  // The whole name counts, also past a NUL character inside it.
  EXPECT_EQ(invoke(driver, "'status\\u0000x'"),
            nlohmann::json({{"err", std::string("Command status\0x not found", 26)}}));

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

TEST_F(App, OnlyThePageDocumentReachesTheBridge) {
  ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
  WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
  ASSERT_TRUE(driver.has_session()) << driver.error();
  const std::string page = "orvanta://localhost/index.html";
  ASSERT_EQ(driver.url(), page);
  driver.run("window.orvantaMarker = 'page'; return true;");

  // Other addresses of the scheme, each of which the program serves or answers.
  const std::string others[] = {"orvanta://localhost/app.js",
                                "orvanta://localhost/fonts/Onest-Regular.woff2",
                                "orvanta://localhost/nowhere", "orvanta://localhost/",
                                "orvanta://elsewhere/index.html"};
  // Each refusal is in the program's log; the page is looked at only after it.
  const auto refusals = [&](const std::string& address) {
    const std::string line = "Navigation nach " + address + " abgelehnt";
    const std::string log = driver.log();
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    // As the window's document: the navigation is refused, and the page stays with its bridge.
    driver.run("location.href = '" + other + "'; return true;");
    ASSERT_TRUE(wait_until([&] { return refusals(other) == 1; }, 30s)) << driver.log();
    EXPECT_EQ(driver.url(), page);
    EXPECT_EQ(driver.run("return window.orvantaMarker;"), "page");
    EXPECT_EQ(invoke(driver, "'status'")["ok"]["state"], "not_connected");

    // As a frame of the page: the frame never shows the address, has no bridge, and what it
    // posts to the shell's handler directly is refused.
    // (A frame of another host is already stopped by the page's policy.)
    driver.run(
        "window.frameStopped = false;"
        "document.addEventListener('securitypolicyviolation', e => {"
        "  if (e.effectiveDirective === 'frame-src') window.frameStopped = true; });"
        "const frame = document.createElement('iframe'); frame.id = 'other';"
        "document.body.appendChild(frame); frame.src = '" + other + "'; return true;");
    ASSERT_TRUE(wait_until([&] {
      return refusals(other) == 2 || driver.run("return window.frameStopped;") == true;
    }, 30s)) << driver.log();
    const nlohmann::json framed = driver.run_async(R"JS(
      const done = arguments[arguments.length - 1];
      const frame = document.getElementById('other');
      const win = frame.contentWindow;
      const post = m => win.webkit.messageHandlers.orvanta.postMessage(m)
          .then(r => String(r), e => 'rejected: ' + e);
      Promise.all([post(['status', '{}']), post(['0'.repeat(64), 'status', '{}'])]).then(replies => {
        done({bridge: typeof win.__ORVANTA__, address: win.location.href, replies});
        frame.remove();
      });
    )JS");
    EXPECT_EQ(framed["bridge"], "undefined") << framed.dump();
    EXPECT_EQ(framed["address"], "about:blank") << framed.dump();
    EXPECT_EQ(framed["replies"], nlohmann::json::parse(
                                     R"(["eAufruf von fremder Seite", "eAufruf von fremder Seite"])"))
        << framed.dump();
  }

  // The page's own document, too, reaches the commands only through the bridge it was given.
  const nlohmann::json direct = driver.run_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.orvanta.postMessage(['status', '{}']).then(done, done);");
  EXPECT_EQ(direct, "eAufruf von fremder Seite");
}

// The page draws its connect screen, with its lime button, only once its first status call through
// the bridge has come back; so the button on screen shows a page that runs and reaches the shell.
// (Checked on the window's pixels: a program driven by WebDriver cannot survive its web process.)
constexpr unsigned long kLime = 0xc6ff3d;

TEST_F(App, LoadsThePageAgainWhenItsWebProcessEnds) {
  // The web process ends while the window is open, or while it is hidden; a new one takes over,
  // and the window, shown again, shows the working page.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "open");
    auto app = start({}, hidden ? "hidden.log" : "open.log");
    Bus bus;
    XScreen display;
    ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
    std::optional<XWindow> window;
    ASSERT_TRUE(wait_until([&] {
      window = display.main_window();
      return window && display.viewable(*window) &&
             display.pixels_of_colour(*window, kLime) > 1000;
    })) << app->log();
    if (hidden) {
      display.request_close(*window);
      ASSERT_TRUE(wait_until([&] { return !display.viewable(*window); }));
    }

    const auto web = children_named(app->pid(), kWebProcess);
    ASSERT_EQ(web.size(), 1u);
    ASSERT_EQ(::kill(web[0], SIGKILL), 0);
    // A hidden window's page comes back when the window is shown.
    if (hidden) {
      ASSERT_TRUE(wait_until([&] { return children_named(app->pid(), kWebProcess).empty(); }));
      bus.activate("open");
    }
    ASSERT_TRUE(wait_until([&] {
      const auto now = children_named(app->pid(), kWebProcess);
      return now.size() == 1 && now[0] != web[0];
    })) << app->log();
    EXPECT_TRUE(wait_until([&] {
      return display.viewable(*window) && display.pixels_of_colour(*window, kLime) > 1000;
    })) << app->log();
    EXPECT_TRUE(save_screenshot(out_ / (hidden ? "hidden.png" : "open.png"), window));
    EXPECT_NE(app->log().find("Web-Prozess beendet"), std::string::npos);
    EXPECT_TRUE(app->running());

    bus.activate("quit");
    EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
    // The next start must find the name free on the bus again.
    EXPECT_TRUE(wait_until([&] { return bus.actions().empty(); }));
  }
}

TEST_F(App, WaitsBeforeLoadingAgainWhileTheWebProcessKeepsEnding) {
  // A web process that ends soon after each load: the first end loads again at once, the next
  // waits a second, and each is logged with WebKit's reason. (Each ends once its page shows: one
  // killed before WebKit has learnt its process id takes the whole program down with it. The
  // window keeps the ended page's picture, so the test paints it over to see the new page come.)
  auto app = start({}, "app.log");
  Bus bus;
  XScreen display;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  std::optional<XWindow> window;
  std::vector<pid_t> web;
  const auto page_shown = [&] {
    web = children_named(app->pid(), kWebProcess);
    window = display.main_window();
    return web.size() == 1 && window && display.pixels_of_colour(*window, kLime) > 1000;
  };
  ASSERT_TRUE(wait_until(page_shown)) << app->log();
  const std::string said[] = {
      "Web-Prozess beendet (abgest\u00fcrzt, WebKit: crashed), die Seite wird sofort neu geladen",
      "Web-Prozess beendet (abgest\u00fcrzt, WebKit: crashed), die Seite wird in 1 s neu geladen"};
  for (const std::string& line : said) {
    SCOPED_TRACE(line);
    const pid_t ended = web[0];
    ASSERT_EQ(::kill(ended, SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return app->log().find(line) != std::string::npos; }))
        << app->log();
    display.paint_black(*window);
    ASSERT_TRUE(wait_until([&] { return page_shown() && web[0] != ended; })) << app->log();
  }

  bus.activate("quit");
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

TEST_F(App, OpensNoInspectorPort) {
  const int server = free_port(), http = free_port();
  auto app = start({}, "app.log",
                   {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(server)},
                    {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(http)}});
  Bus bus;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const std::vector<pid_t> web = web_processes(*app);
  ASSERT_FALSE(web.empty()) << app->log();
  EXPECT_FALSE(port_open(server));
  EXPECT_FALSE(port_open(http));
  const std::string environment = environment_of(web[0]);
  ASSERT_NE(environment.find("ORVANTA_API="), std::string::npos);
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER=", "WEBKIT_INSPECTOR_HTTP_SERVER="}) {
    EXPECT_EQ(environment.find(std::string(1, '\0') + name), std::string::npos) << name;
  }
  bus.activate("quit");
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

// What the page shows, read from the window's document.
struct PageView {
  std::string lang, section, pill, pill_class, user, code, alarm, online, net, boost, data;
  std::vector<std::string> chains;
  std::size_t events = 0;
};

PageView read_page(WebDriver& driver) {
  const nlohmann::json v = driver.run(R"JS(
    const $ = id => document.getElementById(id);
    const text = id => $(id).textContent;
    return {
      lang: document.documentElement.lang,
      section: ['s-connect', 's-pairing', 's-main'].find(id => !$(id).hidden) ?? '',
      pill: $('v-state').lastElementChild.textContent,
      pill_class: $('v-state').className,
      user: text('v-user'),
      code: text('v-code'),
      alarm: $('v-alarm').hidden ? '' : text('v-alarm-text'),
      online: text('v-online'),
      net: text('v-net'),
      boost: text('v-boost'),
      data: text('v-data'),
      chains: [...$('v-chains').children].map(row => row.className + ' ' + row.textContent),
      events: $('v-events').children.length,
    };
  )JS");
  PageView view;
  if (!v.is_object() || !v.contains("section")) return view;
  for (auto [field, key] : {std::pair{&view.lang, "lang"},
                            {&view.section, "section"},
                            {&view.pill, "pill"},
                            {&view.pill_class, "pill_class"},
                            {&view.user, "user"},
                            {&view.code, "code"},
                            {&view.alarm, "alarm"},
                            {&view.online, "online"},
                            {&view.net, "net"},
                            {&view.boost, "boost"},
                            {&view.data, "data"}}) {
    *field = v[key].get<std::string>();
  }
  view.chains = v["chains"].get<std::vector<std::string>>();
  view.events = v["events"].get<std::size_t>();
  return view;
}

std::string describe(const PageView& v) {
  return "section " + v.section + ", pill '" + v.pill + "' (" + v.pill_class + "), user '" +
         v.user + "', chains [" + (v.chains.empty() ? "" : v.chains.front()) + "...], alarm '" +
         v.alarm + "'";
}

// The page's language and what it shows in it along the way.
struct Language {
  const char* name;
  const char* lang;  // LANG of the program
  const char* page_lang;
  const char* pc_name;
  const char* off;
  const char* pairing;
  const char* syncing;
  const char* running;
  const char* mismatch;
  std::vector<std::string> chains;  // rows of a caught-up node
  const char* net;
  const char* boost;
  const char* data_start;
  const char* alarm;  // the banner's text once the operator's key of cold:zor has changed
  std::vector<std::string> alarm_chains;
};

const Language kLanguages[] = {
    {.name = "German",
     .lang = "de_DE.UTF-8",
     .page_lang = "de",
     .pc_name = "Annas Büro-PC",
     .off = "Nicht verbunden",
     .pairing = "Wartet auf Bestätigung",
     .syncing = "Holt das Register …",
     .running = "Läuft · prüft mit",
     .mismatch = "Abweichung",
     .chains = {"zor ZOR #1.499", "zoc ZOC #1.499"},
     .net = "1.234",
     .boost = "+10 % aktiv",
     .data_start = "3.000 Blöcke geprüft · ",
     .alarm = "ZOR: Schlüssel des Betreibers geändert – Dein Knoten bestätigt diese Kette nicht "
              "mehr und hat Belmora informiert.",
     .alarm_chains = {"warn ZOR #–", "zoc ZOC #1.499"}},
    {.name = "English",
     .lang = "en_US.UTF-8",
     .page_lang = "en",
     .pc_name = "Anna's desk PC",
     .off = "Not connected",
     .pairing = "Waiting for confirmation",
     .syncing = "Fetching the register …",
     .running = "Running · checking",
     .mismatch = "Mismatch",
     .chains = {"zor ZOR #1,499", "zoc ZOC #1,499"},
     .net = "1,234",
     .boost = "+10 % active",
     .data_start = "3,000 blocks checked · ",
     .alarm = "ZOR: operator key changed – Your node no longer confirms this chain and has "
              "informed Belmora.",
     .alarm_chains = {"warn ZOR #–", "zoc ZOC #1,499"}},
};

void PrintTo(const Language& language, std::ostream* out) { *out << language.name; }

class PersonPath : public App, public ::testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    App::SetUp();
    ::setenv("LANG", GetParam().lang, 1);
    ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
  }

  // Waits until the page shows what `ready` wants; the last view for the failure message.
  bool wait_for_page(WebDriver& driver, const std::function<bool(const PageView&)>& ready,
                     PageView& last, std::chrono::milliseconds limit = 60s) {
    return wait_until(
        [&] {
          last = read_page(driver);
          return ready(last);
        },
        limit);
  }

  // The window's picture once the page's fonts are in, its transitions (the progress bar's) have
  // ended and a frame has been drawn after them; the endless animations are not waited for.
  void screenshot(WebDriver& driver, const std::string& name) {
    driver.run_async(R"JS(
      const done = arguments[0];
      const ending = document.getAnimations()
          .filter(a => a.effect.getComputedTiming().endTime !== Infinity)
          .map(a => a.finished.catch(() => {}));
      Promise.all([document.fonts.ready, ...ending]).then(() =>
          requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
    )JS");
    XScreen display;
    EXPECT_TRUE(save_screenshot(out_ / (name + ".png"), display.main_window())) << name;
  }

  // Ends the program from the tray's quit item and waits until its name has left the bus, so a
  // start after it is a first instance again.
  void quit(Bus& bus) {
    bus.activate("quit");
    EXPECT_TRUE(wait_until([&] { return bus.actions().empty(); }));
  }
};

TEST_P(PersonPath, ConnectsFromThePageSyncsRunsAndShowsTheAlarm) {
  const Language& language = GetParam();
  Bus bus;
  PageView view;
  {
    WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
    ASSERT_TRUE(driver.has_session()) << driver.error();

    // A new node: the connect form, in the language of the environment.
    ASSERT_TRUE(wait_for_page(
        driver, [](const PageView& v) { return v.section == "s-connect"; }, view))
        << describe(view);
    EXPECT_EQ(view.lang, language.page_lang);
    EXPECT_EQ(view.pill, language.off);
    EXPECT_EQ(view.pill_class, "pille");
    screenshot(driver, "connect");

    // The person names the PC and presses connect.
    const std::string name_field = driver.find("#f-name");
    ASSERT_FALSE(name_field.empty());
    ASSERT_TRUE(driver.clear(name_field));
    ASSERT_TRUE(driver.type(name_field, language.pc_name));
    ASSERT_TRUE(driver.click(driver.find("#b-connect")));

    // The pairing screen shows the code the network handed out for this PC's name.
    ASSERT_TRUE(wait_for_page(
        driver, [](const PageView& v) { return v.section == "s-pairing" && !v.code.empty(); },
        view))
        << describe(view);
    const auto pairings = net_.service().pairings();
    ASSERT_EQ(pairings.size(), 1u);
    EXPECT_EQ(pairings[0].name, language.pc_name);
    EXPECT_EQ(view.code, pairings[0].user_code);
    EXPECT_EQ(view.pill, language.pairing);
    EXPECT_EQ(view.pill_class, "pille sync");
    screenshot(driver, "pairing");

    // Register reads answer slowly for a while, so that the page has time to show the sync.
    devnet::Fault slow =
        devnet::Fault::answer(devnet::FaultKind::kSlowAnswer, devnet::Endpoint::kStats);
    slow.delay = 2500ms;
    const auto slow_id = net_.add_fault(slow);

    // Confirmed in the browser: the node is connected and fetches the register.
    ASSERT_TRUE(net_.service().confirm_pairing(pairings[0].pairing_id));
    ASSERT_TRUE(wait_for_page(
        driver,
        [&](const PageView& v) { return v.section == "s-main" && v.pill == language.syncing; },
        view))
        << describe(view);
    EXPECT_EQ(view.pill_class, "pille sync");
    EXPECT_EQ(view.user, "@demo");
    net_.remove_fault(slow_id);

    // Caught up: running, both ledgers verified to the register's head; then the account's
    // figures, which the node asks for after its first pass.
    ASSERT_TRUE(wait_for_page(
        driver,
        [&](const PageView& v) {
          return v.pill == language.running && v.chains == language.chains && v.online != "–";
        },
        view))
        << describe(view);
    EXPECT_EQ(view.pill_class, "pille ok");
    EXPECT_EQ(view.alarm, "");
    EXPECT_EQ(view.online, "1 h 35 min");
    EXPECT_EQ(view.net, language.net);
    EXPECT_EQ(view.boost, language.boost);
    EXPECT_TRUE(view.data.starts_with(language.data_start)) << view.data;
    EXPECT_GT(view.events, 0u);
    screenshot(driver, "main");
    quit(bus);
  }

  // The operator changes its key while the program is not running. The next start, on the same
  // data folder and identity, finds it in its first pass, reports it and shows the alarm.
  net_.add_fault(devnet::Fault::key(devnet::FaultKind::kChangeOperatorKey, devnet::kLedgerZor));
  {
    WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver-restart.log");
    ASSERT_TRUE(driver.has_session()) << driver.error();
    ASSERT_TRUE(wait_for_page(
        driver, [&](const PageView& v) { return v.section == "s-main" && !v.alarm.empty(); }, view))
        << describe(view);
    EXPECT_EQ(view.alarm, language.alarm);
    EXPECT_EQ(view.pill, language.mismatch);
    EXPECT_EQ(view.pill_class, "pille alarm");
    EXPECT_EQ(view.user, "@demo");
    // The changed ledger's row turns to the warning look; its sync stopped before it read a tip.
    ASSERT_TRUE(wait_for_page(
        driver,
        [&](const PageView& v) { return v.chains == language.alarm_chains && v.online != "–"; },
        view))
        << describe(view);
    // Reported to the network once.
    ASSERT_TRUE(wait_until([&] { return !net_.service().alarms().empty(); }));
    const auto alarms = net_.service().alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].ledger, devnet::kLedgerZor);
    EXPECT_EQ(alarms[0].kind, "operator_key_changed");
    screenshot(driver, "alarm");
    quit(bus);
  }
}

INSTANTIATE_TEST_SUITE_P(App, PersonPath, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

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

  // It carries the application icon, pixel for pixel, at the sizes of a title bar and task list.
  const auto icons = display.icons(*window);
  std::vector<int> sizes;
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.width, icon.height);
    sizes.push_back(icon.width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64}));
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.width);
    const auto want = icon_argb(icon.width);
    ASSERT_EQ(icon.argb.size(), want.size());
    const auto differs = std::mismatch(icon.argb.begin(), icon.argb.end(), want.begin());
    EXPECT_TRUE(differs.first == icon.argb.end())
        << "pixel " << differs.first - icon.argb.begin() << ": " << std::hex << *differs.first
        << " instead of " << *differs.second;
  }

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

TEST_F(App, LeavesTheGlDriverToTheWebProcess) {
  auto app = start({}, "app.log");
  Bus bus;
  ASSERT_TRUE(wait_until([&] { return bus.program_ready(); })) << app->log();
  const std::vector<pid_t> web = web_processes(*app);
  ASSERT_FALSE(web.empty()) << app->log();

  // The shell draws without GL, so its own process maps no GL driver: no DRI driver, no LLVM of
  // a software renderer, no vendor library.
  const std::string maps = read_file("/proc/" + std::to_string(app->pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* driver : {"/dri/", "libLLVM", "libGLX_mesa", "libEGL_mesa"}) {
    EXPECT_EQ(maps.find(driver), std::string::npos) << driver;
  }

  // What keeps it out does not reach the web process, which needs EGL to start, nor anything
  // else the shell starts later.
  const std::string environment = environment_of(web[0]);
  ASSERT_NE(environment.find("ORVANTA_API="), std::string::npos);
  for (const char* name : {"GDK_GL=", "__EGL_VENDOR_LIBRARY_FILENAMES="}) {
    EXPECT_EQ(environment.find(std::string(1, '\0') + name), std::string::npos) << name;
  }
  EXPECT_TRUE(app->running());

  bus.activate("quit");
  EXPECT_EQ(app->wait_exit(30s), 0) << app->log();
}

// A node whose pairings confirm on the network's web site, so that the program opens the user's
// browser when a pairing starts; the browser is a stand-in that writes down how it was started.
class BrowserApp : public ProgramTest {
 protected:
  BrowserApp()
      : ProgramTest("", "orvanta-app-",
                    devnet::Options{.ledger_length = 50,
                                    .service = {.confirm_after_polls = 0,
                                                .verify_url = ORVANTA_SITE_ORIGIN "/verbinden"}}) {}

  void SetUp() override {
    ProgramTest::SetUp();
    ::setenv("ORVANTA_TEST_AUTOMATION", "1", 1);
    // The stand-in is the default handler of https addresses in folders of this test's own.
    const fs::path data = out_ / "xdg-data", config = out_ / "xdg-config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    browser_ = out_ / "browser.sh";
    opened_ = out_ / "browser.txt";
    std::ofstream(browser_) << "#!/bin/sh\n"
                            << "{ printf 'url %s\\n' \"$1\"; env; } > '" << opened_.string()
                            << ".part'\nmv '" << opened_.string() << ".part' '" << opened_.string()
                            << "'\n";
    fs::permissions(browser_, fs::perms::owner_all);
    std::ofstream(data / "applications" / "stand-in-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << browser_.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=stand-in-browser.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

  fs::path browser_, opened_;
};

TEST_F(BrowserApp, TheWebProcessAllocatesWithTheCLibraryAndTheBrowserKeepsItsOwn) {
  Bus bus;
  WebDriver driver(ORVANTA_APP_BINARY, out_ / "webdriver.log");
  ASSERT_TRUE(driver.has_session()) << driver.error();
  std::vector<pid_t> program, web;
  ASSERT_TRUE(wait_until([&] {
    program = children_named(driver.pid(), "orvanta");
    if (program.size() == 1) web = children_named(program[0], kWebProcess);
    return !web.empty();
  })) << driver.log();

  // WebKit's own allocator and its scavenger thread stay out of the web process.
  const std::string web_environment = environment_of(web[0]);
  ASSERT_NE(web_environment.find("ORVANTA_API="), std::string::npos);
  EXPECT_NE(web_environment.find(std::string(1, '\0') + "Malloc=1"), std::string::npos);

  // Starting a pairing opens the confirmation page in the browser, which gets the environment
  // the program was given.
  std::string connect;
  ASSERT_TRUE(wait_until([&] {
    connect = driver.find("#b-connect");
    return !connect.empty();
  })) << driver.log();
  ASSERT_TRUE(driver.click(connect));
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened_); })) << driver.log();
  const std::string opened = read_file(opened_);
  const auto pairings = net_.service().pairings();
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_NE(
      opened.find("url " ORVANTA_SITE_ORIGIN "/verbinden?code=" + pairings[0].user_code + "\n"),
      std::string::npos)
      << opened;
  EXPECT_NE(opened.find("\nORVANTA_API="), std::string::npos) << opened;
  EXPECT_EQ(opened.find("\nMalloc="), std::string::npos) << opened;

  bus.activate("quit");
  EXPECT_TRUE(wait_until([&] { return children_named(driver.pid(), "orvanta").empty(); }));
}

TEST_F(App, FailedStartsEndWithStatus101AndTheirText) {
  std::ofstream(out_ / "plain-file") << "x";
  const std::string below_file = (out_ / "plain-file" / "data").string();
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::string text;
    bool display;  // a display is there: the text is shown in a message window as well
  } cases[] = {
      {"data folder below a file",
       {{"ORVANTA_DATA", below_file}, {"ORVANTA_TEST_AUTOMATION", "1"}},
       "Orvanta: Einrichtung fehlgeschlagen: Datenordner " + below_file +
           " kann nicht angelegt werden: ",
       true},
      {"no display", {{"DISPLAY", std::nullopt}}, "Orvanta konnte nicht starten: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = start({}, std::string(c.name) + ".log", c.env);
    if (c.display) {
      XScreen display;
      std::optional<std::pair<XWindow, std::string>> shown;
      ASSERT_TRUE(wait_until([&] {
        shown = display.window_with_text("_ORVANTA_MESSAGE");
        return shown && display.viewable(shown->first);
      })) << app->log();
      EXPECT_TRUE(shown->second.starts_with(c.text)) << shown->second;
      EXPECT_GT(shown->second.size(), c.text.size()) << shown->second;
      // For a person to look at: what the window shows.
      EXPECT_TRUE(save_screenshot(out_ / "failure-window.png"));
      // The process waits for the person to close the window.
      EXPECT_TRUE(app->running());
      display.request_close(shown->first);
    }
    EXPECT_EQ(app->wait_exit(30s), 101) << app->log();
    EXPECT_NE(app->log().find(c.text), std::string::npos) << app->log();
  }
}

TEST_F(App, LauncherActionsDuringAFailedStartTouchNoNode) {
  // Setup fails on the data folder, so the message window waits for the person while launcher
  // actions and later starts arrive: none may reach a node that was never built.
  std::ofstream(out_ / "plain-file") << "x";
  const std::map<std::string, std::optional<std::string>> env = {
      {"ORVANTA_DATA", (out_ / "plain-file" / "data").string()}};
  auto first_env = env;
  first_env["ORVANTA_TEST_AUTOMATION"] = "1";
  auto app = start({}, "failed.log", first_env);
  XScreen display;
  std::optional<std::pair<XWindow, std::string>> shown;
  ASSERT_TRUE(wait_until([&] {
    shown = display.window_with_text("_ORVANTA_MESSAGE");
    return shown && display.viewable(shown->first);
  })) << app->log();
  const XWindow message = shown->first;
  auto launch = [&](std::vector<std::string> args, const std::string& name) {
    auto next = start(std::move(args), name + ".log", env);
    EXPECT_EQ(next->wait_exit(30s), 0) << next->log();
  };

  // The pause is told in the log, and the program goes on waiting for the person.
  launch({"--action=pause"}, "pause");
  const std::string told = "Pausieren / Fortsetzen ohne Wirkung: es l\u00e4uft kein Knoten";
  ASSERT_TRUE(
      wait_until([&] { return !app->running() || app->log().find(told) != std::string::npos; }));
  ASSERT_EQ(app->wait_exit(0ms), std::nullopt) << app->log();
  EXPECT_NE(app->log().find(told), std::string::npos) << app->log();
  EXPECT_TRUE(display.viewable(message));

  // The window, left behind other windows and without the focus, comes back in front and focused
  // with the failed start's reason: by the open action, and by a plain second start.
  const std::pair<std::vector<std::string>, std::string> openers[] = {{{"--action=open"}, "open"},
                                                                      {{}, "second-start"}};
  for (const auto& [args, name] : openers) {
    SCOPED_TRACE(name);
    display.send_to_back(message);
    ASSERT_FALSE(display.has_input_focus(message));
    ASSERT_NE(display.top_window(), message);
    launch(args, name);
    EXPECT_TRUE(wait_until([&] {
      return display.has_input_focus(message) && display.top_window() == message;
    })) << app->log();
    EXPECT_TRUE(app->running()) << app->log();
    const auto again = display.window_with_text("_ORVANTA_MESSAGE");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, message);
    EXPECT_EQ(again->second, shown->second);
    // For a person to look at: the window back in front of the others.
    EXPECT_TRUE(save_screenshot(out_ / (name + ".png")));
  }

  launch({"--action=quit"}, "quit");
  EXPECT_EQ(app->wait_exit(30s), 101) << app->log();
  // Ended by the quit, not by the message window's own limit under automation.
  EXPECT_EQ(app->log().find("Meldefenster ohne Antwort geschlossen"), std::string::npos)
      << app->log();
}

TEST_F(App, OneNodePerDataFolderWithoutASessionBus) {
  // Without a session bus the application cannot be unique: the data folder's lock keeps the
  // second node out.
  const std::map<std::string, std::optional<std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (out_ / "no-bus").string()}};
  auto first = start({}, "first.log", no_bus);
  XScreen display;
  ASSERT_TRUE(wait_until([&] {
    const auto window = display.main_window();
    return window && display.viewable(*window);
  })) << first->log();
  ASSERT_TRUE(wait_until([&] { return fs::exists(data_ / "register.db"); })) << first->log();

  auto second = start({}, "second.log", no_bus);
  EXPECT_EQ(second->wait_exit(30s), 0) << second->log();
  EXPECT_NE(second->log().find(
                "Orvanta l\u00e4uft bereits mit diesem Datenordner: " + data_.string() + "\n"),
            std::string::npos)
      << second->log();
  EXPECT_EQ(second->log().find("Einrichtung fehlgeschlagen"), std::string::npos) << second->log();
  EXPECT_TRUE(first->running()) << first->log();
}

}  // namespace
}  // namespace orvanta::app_test
