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

  void show_main_window() override { orvanta::show_main_window(main); }
  void exit_app(int status) override {
    exit_status = status;
    g_application_quit(G_APPLICATION(app));
  }

  DesktopShellConfig config;
  GtkApplication* app = nullptr;
  MainWindow main;
  std::optional<AppState> state;
  bool started = false;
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

// Ends the process at once: setup failures are not retried and leave nothing to clean up that the
// next start would not handle (the database is crash-safe).
[[noreturn]] void end_now(const StartupFailure& failure) {
  // The log is complete before a message window waits for the person.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  tell_startup_failure(failure);
  std::fflush(nullptr);
  _exit(failure.exit_status);
}

void on_second_instance(Shell& shell, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  // Also a second start with "--hidden" brings the window up.
  shell.show_main_window();
}

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.state) return;
  on_tray_menu_event(*shell.state, shell, g_action_get_name(G_ACTION(action)));
}

CommandDispatcher dispatcher(Shell& shell) {
  return [&shell](std::string_view name, const CommandPayload& payload, CommandReply reply) {
    // The page loads only after setup has run to its end on this thread, so the state is there;
    // the check keeps a page from reaching a node that setup never built.
    if (!shell.state) {
      reply(std::unexpected(std::string("Orvanta ist nicht bereit")));
      return true;
    }
    return dispatch_command(*shell.state, *shell.config.facilities, name, payload,
                            std::move(reply));
  };
}

// The setup step: the window first, then the node, the tray and the hidden start.
void set_up(Shell& shell, const std::vector<std::string>& args) {
  const std::vector<std::string> languages = preferred_languages(*shell.config.env);
  auto main = create_main_window(shell.app, *shell.config.page, dispatcher(shell),
                                 MainWindowOptions{.automation = shell.config.automation,
                                                   .languages = web_view_languages(languages)});
  if (!main) end_now(setup_failure(main.error()));
  shell.main = *main;

  auto state = build_node(*shell.config.env, shell.config.node_seams);
  if (!state) end_now(state.error());
  shell.state.emplace(std::move(*state));

  const TrayLanguage language = tray_language(languages);
  static const GActionEntry kActions[] = {
      {.name = "open", .activate = on_action},
      {.name = "pause", .activate = on_action},
      {.name = "quit", .activate = on_action},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(shell.app), kActions, G_N_ELEMENTS(kActions),
                                  &shell);
  if (auto tray = build_tray_icon(shell.app, language); !tray) end_now(setup_failure(tray.error()));

  if (starts_hidden(shell.config.facilities->package, args)) hide_main_window(shell.main);
}

// What a start asks of the instance: the first that arrives while there is no node builds it,
// whether it is the instance's own command line, a later start's or an activation over the bus
// (an instance started as a bus service gets no command line of its own); after that a start
// shows the window, or runs the launcher action it names.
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
    if (action) on_tray_menu_event(*shell.state, shell, *action);
    return;
  }
  if (action) {
    on_tray_menu_event(*shell.state, shell, *action);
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
