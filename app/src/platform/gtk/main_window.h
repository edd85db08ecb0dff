// The main window "main": a GtkApplicationWindow holding the web view that shows the embedded
// page. Closing it only hides it; the tray's quit item ends the application. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <vector>

#include "command_bridge.h"
#include "page_files.h"

namespace orvanta {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct MainWindowOptions {
  // Lets WebKit's WebDriver drive the window (a test seam: the web view is then created as
  // controlled by automation and handed to the automation session).
  bool automation = false;
  // The language tags the page sees as the browser's languages, most wanted first; empty leaves
  // the web view's own choice.
  std::vector<std::string> languages{};
};

// Creates the window from the configuration (880 × 660, at least 720 × 560, centred, titled
// "Orvanta"), shows it, and opens the page in it with the command bridge installed; the page is
// loaded again whenever the web view's web process ends (page_reload.h). The web view keeps its
// data in the per-user data and cache folders of the application identifier.
std::expected<MainWindow, std::string> create_main_window(GtkApplication* app,
                                                          const EmbeddedPage& page,
                                                          CommandDispatcher dispatch,
                                                          MainWindowOptions options);

// Shows the window, unminimises it and gives it the focus, in this order.
void show_main_window(const MainWindow& main);

// Hides the window.
void hide_main_window(const MainWindow& main);

}  // namespace orvanta
