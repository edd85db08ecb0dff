#include "desktop_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "app_identity.h"
#include "failure_window.h"
#include "main_window.h"
#include "shell_application.h"
#include "startup_failure.h"
#include "tray_icon.h"
#include "tray_menu.h"
#include "web_view_languages.h"

namespace orvanta {
namespace {

// How long a later start waits for the first instance to take its hand-over.
constexpr auto kHandOverLimit = std::chrono::seconds(10);

struct Shell final : TrayTarget {
  explicit Shell(DesktopShellConfig c) : config(std::move(c)) {}

  // Once setup has failed, its message window stands in for the main window, and the process
  // ends when it closes, with the failed start's status whatever the item asked for.
  void show_main_window() override {
    if (failed) {
      present_failure_window();
    } else {
      orvanta::show_main_window(main);
    }
  }
  void exit_app(int status) override {
    if (failed) {
      close_failure_window();
      return;
    }
    exit_status = status;
    g_application_quit(G_APPLICATION(app));
  }

  // The node that the tray items and the page commands act on; null before setup has built it
  // and after setup has failed (a failure in a later step leaves a node that nothing may use).
  AppState* node() { return state && !failed ? &*state : nullptr; }

  DesktopShellConfig config;
  GtkApplication* app = nullptr;
  MainWindow main;
  std::optional<AppState> state;
  bool started = false;
  // Setup has failed and its message window waits for the person; the main loop goes on running
  // meanwhile, so later starts and launcher actions still arrive.
  bool failed = false;
  int exit_status = 0;
};

// How a failed start's message window behaves in this run; set once when the shell starts.
FailureWindowOptions failure_window_options;

// Standard error for a console, and a message window for a person who started the program from
// the launcher or at login. A start that ends because another runs shows nothing of its own.
void tell_startup_failure(const StartupFailure& failure) {
  report_startup_failure(failure);
  if (failure.exit_status != 0) show_failure_window(failure.message, failure_window_options);
}

// Ends the process once the failure is told: setup failures are not retried and leave nothing to
// clean up that the next start would not handle (the database is crash-safe).
[[noreturn]] void end_now(Shell& shell, const StartupFailure& failure) {
  shell.failed = true;
  // The log is complete before a message window waits for the person.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  tell_startup_failure(failure);
  std::fflush(nullptr);
  // A launcher's start that ended the message window gets its answer before the process goes.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(shell.app))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  _exit(failure.exit_status);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  // Also a second start with "--hidden" brings the window up.
  shell.show_main_window();
}

// Every road from a tray item or a launcher action to the node passes here.
void run_tray_item(Shell& shell, std::string_view id) {
  if (AppState* node = shell.node()) {
    on_tray_menu_event(*node, shell, id);
  } else {
    on_tray_menu_event_without_node(shell, id);
  }
}

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  run_tray_item(*static_cast<Shell*>(data), g_action_get_name(G_ACTION(action)));
}

CommandDispatcher dispatcher(Shell& shell) {
  return [&shell](std::string_view name, const CommandPayload& payload, CommandReply reply) {
    // The page may call while a failed start's message window runs the main loop; it reaches
    // no node that setup never built, nor one whose setup failed afterwards.
    AppState* node = shell.node();
    if (node == nullptr) {
      reply(std::unexpected(std::string("Orvanta ist nicht bereit")));
      return true;
    }
    return dispatch_command(*node, *shell.config.facilities, name, payload, std::move(reply));
  };
}

// The setup step: the window first, then the node, the tray and the hidden start.
void set_up(Shell& shell, const std::vector<std::string>& args) {
  const std::vector<std::string> languages = preferred_languages(*shell.config.env);
  auto main = create_main_window(shell.app, *shell.config.page, dispatcher(shell),
                                 MainWindowOptions{.automation = shell.config.automation,
                                                   .languages = web_view_languages(languages)});
  if (!main) end_now(shell, setup_failure(main.error()));
  shell.main = *main;

  auto state = build_node(*shell.config.env, shell.config.node_seams);
  if (!state) end_now(shell, state.error());
  shell.state.emplace(std::move(*state));

  const TrayLanguage language = tray_language(languages);
  static const GActionEntry kActions[] = {
      {.name = "open", .activate = on_action},
      {.name = "pause", .activate = on_action},
      {.name = "quit", .activate = on_action},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(shell.app), kActions, G_N_ELEMENTS(kActions),
                                  &shell);
  if (auto tray = build_tray_icon(shell.app, language); !tray) {
    end_now(shell, setup_failure(tray.error()));
  }

  if (starts_hidden(shell.config.facilities->package, args)) hide_main_window(shell.main);
}

// What a start asks of the instance: the first that arrives while there is no node builds it,
// whether it is the instance's own command line, a later start's or an activation over the bus
// (an instance started as a bus service gets no command line of its own); after that a start
// shows the window, or runs the launcher action it names. Setup runs the main loop when it fails
// (its message window), so later starts may arrive while it is still under way.
void on_start(Shell& shell, const std::vector<std::string>& args, const std::string& cwd) {
  const std::optional<std::string_view> action = launcher_action(args);
  if (!shell.started) {
    // Quitting a program that does not run yet: nothing to build.
    if (action == "quit") {
      shell.exit_app(0);
      return;
    }
    shell.started = true;
    set_up(shell, args);
    if (action) run_tray_item(shell, *action);
    return;
  }
  if (action) {
    run_tray_item(shell, *action);
    return;
  }
  on_second_instance(shell, args, cwd);
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  on_start(shell, args, cwd != nullptr ? cwd : "");
  return 0;
}

// An activation over the bus (org.freedesktop.Application's Activate, as launchers that start
// programs over D-Bus and `gapplication launch` send it).
void on_activate(GApplication*, gpointer data) { on_start(*static_cast<Shell*>(data), {}, ""); }

}  // namespace

int run_desktop_shell(DesktopShellConfig config, int argc, char** argv) {
  failure_window_options = FailureWindowOptions{.automation = config.automation};
  Shell shell(std::move(config));
  shell.app = new_shell_application(std::string(kAppIdentifier).c_str(),
                                    G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
    const std::string text = error != nullptr ? error->message : "Sitzungsbus nicht erreichbar";
    g_clear_error(&error);
    tell_startup_failure(shell_start_failure(text));
    return kStartFailureStatus;
  }

  if (g_application_get_is_remote(G_APPLICATION(shell.app))) {
    // A first instance that does not take the hand-over in time leaves this start to end
    // quietly, as if it had.
    std::thread([] {
      std::this_thread::sleep_for(kHandOverLimit);
      _exit(0);
    }).detach();
    g_application_run(G_APPLICATION(shell.app), argc, argv);
    return 0;
  }

  g_application_run(G_APPLICATION(shell.app), argc, argv);
  return shell.exit_status;
}

}  // namespace orvanta
