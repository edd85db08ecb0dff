/*
 * Starts processes, watches and steers windows through Xlib, and talks to the program over D-Bus
 * and WebDriver, so that tests can drive it from outside. Most calls give one answer about the
 * present moment, and the tests repeat them through wait_until until the answer fits. XScreen
 * holds one display connection, Bus one reference to the session bus, and WebDriver a Child
 * running the driver process plus the session id that goes into its request paths. Failures mostly
 * come back as empty, false or an error object, while a process, display or bus that cannot be had
 * throws.
 */
#include "app_harness.h"

// Before X11's headers, whose macros (Success, ...) would clash with its names.
#include <httplib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable. It includes what a test has set with
// setenv before the start.
extern char** environ;

namespace orvanta::app_test {

// Calls `ready` at least once, even with a limit of zero. The limit is checked only between calls,
// so a slow `ready` can stretch the wait beyond it.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // One more call after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= end) return ready();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Builds the child's whole environment first, then its file descriptors, then spawns. When the
// spawn fails the constructor throws, so no destructor runs and no pid is waited for.
Child::Child(std::vector<std::string> argv, const std::filesystem::path& log,
             const std::map<std::string, std::optional<std::string>>& env)
    : log_(log) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Split at the first '=' only, since a value may hold more: "A=b=c" gives the name A and the
    // value "b=c".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  // Must be complete before the pointers below are taken: a later push_back could move the strings
  // and leave envp pointing at freed memory.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  // posix_spawn finds the end of both arrays by a null pointer, not by a count.
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order they are added, so descriptor 1 must be open
  // before it is copied to 2. As copies, both share one file offset and do not overwrite each
  // other's lines. O_TRUNC empties a log left by an earlier start.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
  // running() also collects a child that has already ended. The kill therefore goes only to a pid
  // that is still ours, not to one the system may have given out again.
  if (running()) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise stay a zombie as long as the test process
    // lives.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Not a mere query: the call that finds the child ended also collects it and stores its status,
// which wait_exit then returns.
bool Child::running() {
  // A child can be collected only once, so after that the stored status answers.
  if (status_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // The shell's convention: exit(3) reads as 3, an end by SIGKILL (9) as 128 + 9 = 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  // The result can be dropped: running() fills status_ when the child ends, and after a timeout
  // status_ is still empty.
  wait_until([this] { return !running(); }, limit);
  return status_;
}

std::string Child::log() const {
  std::ifstream in(log_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

_XDisplay* open_display() {
  ::Display* display = nullptr;
  // A null name makes Xlib take the display from the DISPLAY variable.
  wait_until([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, 10s);
  if (display == nullptr) throw std::runtime_error("no X display");
  return display;
}

// Only queues the event in Xlib's output buffer; the caller has to flush or sync the connection to
// get it sent.
void send_client_message(::Display* display, XWindow to, const char* type,
                         std::initializer_list<long> data, long mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  // With format 32 the data sits in an array of five longs, so `data` must not be longer. Values
  // left out stay zero from the initialisation above.
  std::copy(data.begin(), data.end(), event.xclient.data.l);
  XSendEvent(display, to, False, mask, &event);
}

// The error handler holds for the whole process, thus for connections opened elsewhere too. With
// errors ignored, a failed request shows only in the status or null pointer its call returns.
XScreen::XScreen() : display_(open_display()) {
  // Windows come and go while the tree is read (the program's short-lived helper windows); a
  // request about one that is gone must not end the test process, which is Xlib's default.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

XScreen::~XScreen() { XCloseDisplay(display_); }

// A snapshot of the root's direct children, mapped or not. Any of them may be gone by the time the
// caller asks about it.
std::vector<XWindow> XScreen::top_level_windows() {
  Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<XWindow> windows;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return windows;
  windows.assign(children, children + count);
  if (children != nullptr) XFree(children);
  return windows;
}

// Searches direct children of the root only, so a window that a window manager has put inside a
// frame of its own is not found.
std::optional<XWindow> XScreen::main_window() {
  for (const XWindow window : top_level_windows()) {
    XClassHint hint{};
    char* name = nullptr;
    if (XGetClassHint(display_, window, &hint) == 0) continue;
    // The verdict is kept in a variable because the strings it compares are freed before the
    // return.
    const bool found = XFetchName(display_, window, &name) != 0 && name != nullptr &&
                       std::string(name) == "Orvanta" && hint.res_class != nullptr &&
                       std::string(hint.res_class) == "Orvanta";
    if (name != nullptr) XFree(name);
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (found) return window;
  }
  return std::nullopt;
}

bool XScreen::viewable(XWindow window) {
  XWindowAttributes attributes{};
  // Waits until the server has handled everything sent so far on this connection, so the answer
  // reflects those requests.
  XSync(display_, False);
  // IsViewable also demands that all ancestors are mapped. A window that is gone makes the call
  // return 0 and reads as not viewable.
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

// The position is relative to the parent, which for a top-level window is the root, so it equals
// screen coordinates.
XScreen::Geometry XScreen::geometry(XWindow window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.x, attributes.y, attributes.width, attributes.height};
}

std::optional<std::pair<int, int>> XScreen::min_size(XWindow window) {
  XSizeHints hints{};
  long supplied = 0;
  // The flags tell which fields the window has set. Without PMinSize the size fields mean nothing,
  // so the answer is none and not 0 × 0.
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 || !(hints.flags & PMinSize)) {
    return std::nullopt;
  }
  return std::pair{hints.min_width, hints.min_height};
}

std::vector<XScreen::Icon> XScreen::icons(XWindow window) {
  std::vector<Icon> icons;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // The length counts 4-byte units, so LONG_MAX / 4 asks for the whole property while its size in
  // bytes still fits a long.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), 0,
                         LONG_MAX / 4, False, XA_CARDINAL, &type, &format, &count, &left,
                         &data) != 0 ||
      data == nullptr) {
    return icons;
  }
  // Format 32 arrives as longs: width, height, then width × height pixels, image after image.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // `at` is the index of an image's width. A lone 16 × 16 icon has count 258: its 256 pixels fit
  // exactly, `at` moves to 258 and the loop ends, as no further header fits.
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long width = values[at], height = values[at + 1];
    // An image announcing more pixels than the property still holds ends the list. The subtraction
    // cannot go below zero, since the loop condition leaves room for the header.
    if (width * height > count - at - 2) break;
    // Xlib hands each 32-bit value over in a long, sign-extended.
    std::vector<unsigned long> argb;
    for (unsigned long i = 0; i < width * height; ++i) {
      // Where long has 64 bits, opaque black 0xff000000 arrives as 0xffffffffff000000; the mask
      // restores it.
      argb.push_back(values[at + 2 + i] & 0xffffffff);
    }
    icons.push_back({static_cast<int>(width), static_cast<int>(height), std::move(argb)});
    at += 2 + width * height;
  }
  XFree(data);
  return icons;
}

// Zero can also mean that the picture could not be read: XGetImage fails for a window that is not
// viewable, for example.
std::size_t XScreen::pixels_of_colour(XWindow window, unsigned long rgb) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return 0;
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::size_t count = 0;
  for (int y = 0; y < image->height; ++y) {
    // Adds 1 for each match. The mask drops all but the lowest 24 bits of the pixel, so `rgb` must
    // have no bits above them.
    for (int x = 0; x < image->width; ++x) count += (XGetPixel(image, x, y) & 0xffffff) == rgb;
  }
  XDestroyImage(image);
  return count;
}

// Only a request: the program decides what to do with it, so callers wait for the window to
// vanish.
void XScreen::request_close(XWindow window) {
  send_client_message(
      display_, window, "WM_PROTOCOLS",
      {static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)), CurrentTime});
  XFlush(display_);
}

std::optional<std::pair<XWindow, std::string>> XScreen::window_with_text(
    const std::string& property) {
  const Atom name = XInternAtom(display_, property.c_str(), False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  std::optional<std::pair<XWindow, std::string>> found;
  for (const XWindow window : top_level_windows()) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length again counts 4-byte units: 1 << 16 of them are 262144 bytes, and longer text is
    // cut there.
    if (XGetWindowProperty(display_, window, name, 0, 1 << 16, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      // A property of another type still gives Success, with its real type and no items, so the
      // type has to be checked here.
      if (type == utf8 && format == 8) {
        found.emplace(window, std::string(reinterpret_cast<const char*>(data), items));
      }
      XFree(data);
    }
    if (found) break;
  }
  return found;
}

// Climbs from the focused window through its parents until it meets `window` or a child of the
// root.
bool XScreen::has_input_focus(XWindow window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit on a child of the top-level window.
  while (focus != 0 && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    // `focus` is a top-level window here and has already been compared, so no ancestor is left
    // that could match.
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

void XScreen::paint_black(XWindow window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return;
  GC gc = XCreateGC(display_, window, 0, nullptr);
  XSetForeground(display_, gc, BlackPixel(display_, DefaultScreen(display_)));
  XFillRectangle(display_, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                 static_cast<unsigned>(attributes.height));
  XFreeGC(display_, gc);
  // The fill must have reached the server before the caller counts colours or lets the program
  // draw again.
  XSync(display_, False);
}

void XScreen::send_to_back(XWindow window) {
  XLowerWindow(display_, window);
  // With PointerRoot the focus belongs to no particular window, and has_input_focus answers false
  // for each one.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

std::optional<XWindow> XScreen::top_window() {
  // The tree lists the root's children from the bottom of the stack to its top.
  const std::vector<XWindow> windows = top_level_windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // Unmapped windows keep their place in the stack, so the topmost entries may be invisible and
    // are passed over.
    if (viewable(*it)) return *it;
  }
  return std::nullopt;
}

bool XScreen::popup_menu_shown() {
  const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  for (const XWindow window : top_level_windows()) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, rest = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // The type property is a list of atoms in order of preference, so up to 16 are read and the
    // popup type may stand at any place.
    if (XGetWindowProperty(display_, window, type, 0, 16, False, XA_ATOM, &actual, &format, &items,
                           &rest, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long k = 0; k < items; ++k) found = found || atoms[k] == popup;
      XFree(data);
    }
    if (found) return true;
  }
  return false;
}

std::pair<int, int> XScreen::screen_size() {
  return {DisplayWidth(display_, DefaultScreen(display_)),
          DisplayHeight(display_, DefaultScreen(display_))};
}

namespace {

// The application's name and object path on the session bus.
constexpr const char* kAppName = "network.belmora.orvanta";
// GApplication derives its object path from the application's name, with slashes for the dots, so
// the two constants must change together.
constexpr const char* kAppPath = "/network/belmora/orvanta";

}  // namespace

// GLib hands out one shared connection per process, so several Bus objects use the same one and
// each destructor gives back only its own reference.
Bus::Bus() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
  if (connection_ == nullptr) throw std::runtime_error("no session bus");
}

Bus::~Bus() { g_object_unref(connection_); }

std::vector<std::string> Bus::actions() {
  std::vector<std::string> out;
  // NO_AUTO_START keeps the question from starting the program through bus activation, which would
  // spoil a wait for it to be gone. An error or five seconds without a reply gives null and thus
  // an empty list.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kAppName, kAppPath, "org.gtk.Actions", "List", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  if (reply == nullptr) return out;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // The iterator is newly allocated and needs its own free. The names read with "&s" point into
  // the reply, so they are copied out before it is released.
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

bool Bus::program_ready() {
  const auto names = actions();
  return std::find(names.begin(), names.end(), "quit") != names.end();
}

// The two null arguments stand for empty arrays: no parameter for the action and no platform data.
// A failed call goes unreported, so callers watch for the action's effect.
void Bus::activate(const std::string& action) {
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, kAppName, kAppPath, "org.gtk.Actions", "Activate",
                                  g_variant_new("(sava{sv})", action.c_str(), nullptr, nullptr),
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

// Asks the bus itself, not the program, so it can be true before the program exports any action.
bool Bus::owned() {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kAppName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  // g_variant_get writes a gboolean, which is an int; a C++ bool would be too small for it.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The call takes over `parameters` when it comes fresh from g_variant_new, so the caller must not
// release it.
bool Bus::call_application(const char* method, GVariant* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kAppName, kAppPath, "org.freedesktop.Application", method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// `call` is pasted into the script as JavaScript source, so it must bring its own quotes:
// "'status'" becomes invoke('status'). A rejected promise also reaches `done`, so it does not
// leave the script waiting for its timeout.
nlohmann::json invoke(WebDriver& driver, const std::string& call) {
  return driver.run_async(
      "const done = arguments[arguments.length - 1];"
      "window.__ORVANTA__.invoke(" +
      call + ").then(r => done({ok: r}), e => done({err: e}));");
}

// Binding to port 0, as the zeroed address asks, makes the kernel choose a free port, and
// getsockname reads it back. The socket is closed again so that the caller's server can bind that
// port.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// A driver that does not answer or a refused session does not throw: error_ says why and
// has_session() stays false, which the tests check first.
WebDriver::WebDriver(const std::string& program, const std::filesystem::path& log) {
  port_ = free_port();
  driver_.emplace(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, log);
  httplib::Client client("127.0.0.1", port_);
  // Any HTTP answer will do, whatever its status; it shows that the driver is listening.
  if (!wait_until([&] { return static_cast<bool>(client.Get("/status")); }, 30s)) {
    error_ = "WebKitWebDriver did not answer";
    return;
  }
  // The nested pairs become JSON objects. The empty argument list is written as array() because a
  // bare {} would become null.
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", program}, {"args", nlohmann::json::array()}}}}}}}};
  // The driver starts the program while handling this request, so the answer can take a while.
  const nlohmann::json answer = post("/session", capabilities);
  if (answer.contains("value") && answer["value"].contains("sessionId")) {
    session_ = answer["value"]["sessionId"];
  } else {
    error_ = answer.dump();
  }
}

// Runs before the members are destroyed, so the driver is still alive to end the session and the
// program with it. Only then does driver_'s own destructor kill the driver.
WebDriver::~WebDriver() {
  if (!session_.empty()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30s);
    client.Delete("/session/" + session_);
  }
}

nlohmann::json WebDriver::post(const std::string& path, const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(90s);
  auto result = client.Post(path, body.dump(), "application/json");
  // An object without "value", which the callers treat as a failure.
  if (!result) return {{"error", "no answer from WebKitWebDriver"}};
  // With exceptions off, a body that is not JSON gives a discarded value, for which contains() is
  // false.
  return nlohmann::json::parse(result->body, nullptr, false);
}

std::string WebDriver::url() {
  httplib::Client client("127.0.0.1", port_);
  auto result = client.Get("/session/" + session_ + "/url");
  if (!result) return {};
  return nlohmann::json::parse(result->body, nullptr, false)["value"];
}

// An error reported by WebDriver also arrives under "value", as an object with the key "error", so
// the caller has to tell it from a result.
nlohmann::json WebDriver::run_async(const std::string& body) {
  const nlohmann::json answer = post("/session/" + session_ + "/execute/async",
                                     {{"script", body}, {"args", nlohmann::json::array()}});
  if (!answer.contains("value")) return answer;
  return answer["value"];
}

nlohmann::json WebDriver::run(const std::string& body) {
  const nlohmann::json answer = post("/session/" + session_ + "/execute/sync",
                                     {{"script", body}, {"args", nlohmann::json::array()}});
  if (!answer.contains("value")) return answer;
  return answer["value"];
}

namespace {

// The key under which WebDriver names an element.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A null value counts as success: a click that worked answers {"value": null}, a failed one
// {"value": {"error": ...}}.
bool succeeded(const nlohmann::json& answer) {
  return answer.is_object() && answer.contains("value") &&
         !(answer["value"].is_object() && answer["value"].contains("error"));
}

}  // namespace

// The returned id is what click, clear and type put into their request paths; it belongs to this
// session.
std::string WebDriver::find(const std::string& selector) {
  const nlohmann::json answer =
      post("/session/" + session_ + "/element", {{"using", "css selector"}, {"value", selector}});
  if (!succeeded(answer) || !answer["value"].contains(kElementKey)) return {};
  return answer["value"][kElementKey];
}

bool WebDriver::click(const std::string& element) {
  // WebDriver expects a JSON object as the body even when there is nothing to say, hence object()
  // and not a default value, which would be null.
  return succeeded(
      post("/session/" + session_ + "/element/" + element + "/click", nlohmann::json::object()));
}

bool WebDriver::clear(const std::string& element) {
  return succeeded(
      post("/session/" + session_ + "/element/" + element + "/clear", nlohmann::json::object()));
}

bool WebDriver::type(const std::string& element, const std::string& text) {
  return succeeded(
      post("/session/" + session_ + "/element/" + element + "/value", {{"text", text}}));
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A process that ends while its /proc file is read fails the read with an exception.
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty range and no exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (NAME) STATE PPID ...": the name may hold blanks and parentheses.
    const std::string stat = read_file(entry.path() / "stat");
    // The first '(' and the last ')' enclose the name whatever it holds. In "42 (a) b) S 7" they
    // are at 3 and 8, so the name is "a) b" and the parent's pid starts at 8 + 4 = 12.
    const auto open = stat.find('('), close = stat.rfind(')');
    // A process that has ended since the listing reads as an empty text and is passed over here.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const pid_t ppid = std::atoi(stat.c_str() + close + 4);
    if (ppid == parent && comm == name) found.push_back(std::stoi(pid));
  }
  return found;
}

bool save_screenshot(const std::filesystem::path& file, std::optional<XWindow> window) {
  std::filesystem::create_directories(file.parent_path());
  const std::string source = window ? std::to_string(*window) : std::string("root");
  // The quotes let the path hold blanks, as file names built from test case names may.
  const std::string command = "import -window " + source + " '" + file.string() + "' 2>/dev/null";
  // The shell also gives a status other than 0 when `import` is not installed, so that reads as
  // false too.
  return std::system(command.c_str()) == 0;
}

}  // namespace orvanta::app_test
