// The desktop shell: one GtkApplication "network.belmora.orvanta" per session, its main window,
// the tray icon and the node, run from the main thread's event loop.
//
// The first start owns the application's name on the session bus; a later start hands its
// command line over to it and ends with status 0 before it opens the display, creates a window or
// touches the data folder, and the first runs `on_second_instance`, which shows its window.
// A start with "--action=open", "--action=pause" or "--action=quit" (the desktop entry's actions)
// runs that tray menu item in the instance instead. The node is built once, by whichever start
// or activation reaches an instance that has none yet (one started with GLib's
// "--gapplication-service" waits for it); a quit that finds no node ends without building one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "node_startup.h"
#include "page_files.h"
#include "startup_environment.h"

namespace orvanta {

struct DesktopShellConfig {
  const EmbeddedPage* page = nullptr;
  const Environment* env = nullptr;
  NodeStartupSeams node_seams;
  // The facilities the page commands reach; owned by the caller, outliving the run.
  ShellFacilities* facilities = nullptr;
  // Lets WebKit's WebDriver drive the window (a test seam, never set by a normal start).
  bool automation = false;
};

// Runs the application to its end and returns the process's exit status: 0 after the tray's quit
// item, a hand-over to the first instance, or a start that finds another node on its data folder
// (said on standard error); 101 when the shell or a setup step fails (the text is then on standard
// error, and in a message window when there is a display). While a failed setup's message window
// waits, nothing reaches a node: a later start or the "open" action brings the window back in
// front, "pause" does nothing but say so in the log, and "quit" closes it, which ends the process
// with 101.
int run_desktop_shell(DesktopShellConfig config, int argc, char** argv);

}  // namespace orvanta
