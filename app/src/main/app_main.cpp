// The entry of the desktop program: logging first, then the shell with its facilities, the page
// carried inside the program and the node built from the environment.
#include <unistd.h>

#include <cstdio>

#include <spdlog/spdlog.h>

#include "desktop_shell.h"
#include "flatpak_runtime.h"
#include "gio_url_opener.h"
#include "gl_free_start.h"
#include "inspector_off.h"
#include "logging_setup.h"
#include "node_startup.h"
#include "orvanta/allocator_tuning.h"
#include "page_files.h"
#include "startup_environment.h"
#include "web_allocator.h"
#include "xdg_autostart.h"

int main(int argc, char** argv) {
  using namespace orvanta;
  hold_gl_driver_back();
  use_system_allocator_for_web();
  tune_allocator_for_large_answers();
  const Environment& env = process_environment();
  const bool automation = env.get("ORVANTA_TEST_AUTOMATION") == "1";
  // WebKit's WebDriver drives a test's program through the inspector server; nothing else may.
  if (!automation) keep_inspector_off();
  install_logging(env);

  GioUrlOpener url_opener;
  const auto autostart = make_autostart_entry();
  const auto package = make_package_runtime();
  ShellFacilities facilities{url_opener, *autostart, *package};
  DesktopShellConfig config{
      .page = &embedded_page(),
      .env = &env,
      .node_seams = real_node_startup_seams(),
      .facilities = &facilities,
      .automation = automation,
  };
  const int status = run_desktop_shell(std::move(config), argc, argv);

  // The engine and any command thread are still running: the process ends here without tearing
  // down what they use. The database stays consistent through SQLite's own journal.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(nullptr);
  _exit(status);
}
