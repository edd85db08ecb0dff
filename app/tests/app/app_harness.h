// What the tests of the real program need around it: child processes, the X display the program
// draws on, its name and actions on the session bus, and WebKit's WebDriver.
//
// Every wait here is for something outside the test process (a program starting, a window
// mapping, a page answering) and polls with a deadline; none sleeps for a fixed time.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct _XDisplay;  // Xlib's display, kept out of this header with its macros

namespace orvanta::app_test {

using namespace std::chrono_literals;

// Polls `ready` every 20 ms until it returns true or `limit` has passed; the last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s);

// A connection to the test's X display. A server busy with many clients at once may refuse a
// connection for a moment (its queue of waiting connections is full), so this tries again for up
// to 10 s; throws when the display still cannot be reached.
_XDisplay* open_display();

using XWindow = unsigned long;

// Sends the client message `type` with up to five 32-bit values to `to`, with the event mask
// `mask` (none: to the window's owner only).
void send_client_message(_XDisplay* display, XWindow to, const char* type,
                         std::initializer_list<long> data, long mask = 0);

// A child process whose standard output and error go to one log file.
class Child {
 public:
  // `env` changes (a value) or removes (none) variables of this process's environment.
  Child(std::vector<std::string> argv, const std::filesystem::path& log,
        const std::map<std::string, std::optional<std::string>>& env = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills a child that still runs

  // The exit status once the child has ended within `limit`; none while it runs. A child killed
  // by a signal reads as 128 + the signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  std::string log() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

// The program's top-level window on the test's X display.
class XScreen {
 public:
  XScreen();
  ~XScreen();
  // The main window: a top-level window titled "Orvanta" of the program's class.
  std::optional<XWindow> main_window();
  bool viewable(XWindow window);
  struct Geometry {
    int x, y, width, height;
  };
  Geometry geometry(XWindow window);
  // The smallest size the window asks the window manager for.
  std::optional<std::pair<int, int>> min_size(XWindow window);
  // The images of the window's _NET_WM_ICON, each as width, height and ARGB pixels, in order.
  struct Icon {
    int width, height;
    std::vector<unsigned long> argb;
  };
  std::vector<Icon> icons(XWindow window);
  // How many pixels of the window's picture have the colour `rgb` (0xRRGGBB).
  std::size_t pixels_of_colour(XWindow window, unsigned long rgb);
  // Paints the whole window black from outside its program: the colours counted afterwards are
  // only those that the program has drawn since (X sends it no request to draw again).
  void paint_black(XWindow window);
  // Asks the window to close, as a window manager's close button does.
  void request_close(XWindow window);
  std::pair<int, int> screen_size();
  // A top-level window that carries the UTF-8 text property `property`, with its text.
  std::optional<std::pair<XWindow, std::string>> window_with_text(const std::string& property);
  // True when the X input focus is on `window` or inside it.
  bool has_input_focus(XWindow window);
  // True when the display shows a popup menu window (window type _NET_WM_WINDOW_TYPE_POPUP_MENU).
  bool popup_menu_shown();
  // Lowers `window` below every other window and takes the input focus from it, as a person who
  // turns to other windows leaves it behind.
  void send_to_back(XWindow window);
  // The viewable top-level window highest in the stack.
  std::optional<XWindow> top_window();

 private:
  std::vector<XWindow> top_level_windows();

  ::_XDisplay* display_;
};

// The program as seen on the session bus: its application name and exported actions.
class Bus {
 public:
  Bus();
  ~Bus();
  // The actions the running instance exports; empty while no instance owns the name.
  std::vector<std::string> actions();
  // True once setup has built the tray menu's actions (the node and tray exist then).
  bool program_ready();
  void activate(const std::string& action);
  // Whether any process owns the application's name.
  bool owned();
  // Calls org.freedesktop.Application on the application's path, as a launcher does; false when
  // the call fails.
  bool call_application(const char* method, GVariant* parameters);

 private:
  GDBusConnection* connection_;
};

// A WebDriver session on the program, driven through WebKitWebDriver, which starts the program
// itself (with the test's environment) and ends it with the session.
class WebDriver {
 public:
  WebDriver(const std::string& program, const std::filesystem::path& log);
  ~WebDriver();
  bool has_session() const { return !session_.empty(); }
  // WebKitWebDriver's process, the parent of the program it started.
  pid_t pid() const { return driver_ ? driver_->pid() : -1; }
  std::string error() const { return error_; }
  // What WebKitWebDriver and the program it started wrote to their standard output and error.
  std::string log() const { return driver_ ? driver_->log() : std::string(); }
  std::string url();
  // Runs `body` as an async script; its last argument is the callback for the result.
  nlohmann::json run_async(const std::string& body);
  // Runs `body` as a function and gives what it returns.
  nlohmann::json run(const std::string& body);

  // The first element matching the CSS selector; empty when there is none.
  std::string find(const std::string& selector);
  // User input through the web view's own input events, as a person's keyboard and mouse give it.
  bool click(const std::string& element);
  bool clear(const std::string& element);
  bool type(const std::string& element, const std::string& text);

 private:
  nlohmann::json post(const std::string& path, const nlohmann::json& body);

  int port_ = 0;
  std::optional<Child> driver_;
  std::string session_;
  std::string error_;
};

// Calls a command over the page's bridge; {"ok": result} or {"err": text}.
nlohmann::json invoke(WebDriver& driver, const std::string& call);

// A TCP port on the loopback address that nothing listens on at the moment of asking.
int free_port();

// Whether something accepts connections on `port` of the loopback address.
bool port_open(int port);

// The processes whose parent is `parent`, by the name the kernel keeps for them (at most 15
// characters, as in /proc/PID/stat).
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

// The whole of a file under /proc (or any file); empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

// Saves a picture of `window`, or of the whole screen without one, to `file` (imagemagick's
// import).
bool save_screenshot(const std::filesystem::path& file, std::optional<XWindow> window = {});

}  // namespace orvanta::app_test
