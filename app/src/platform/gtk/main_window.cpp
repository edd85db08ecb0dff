/*
 * Builds the window around one web view that is held to a single page address, and shows or hides
 * it afterwards. create_main_window makes the web context first, then the view, then attaches the
 * command bridge, the navigation policy and the reload handler, and only then loads the page and
 * shows the window. The web context reads its environment while it is constructed, so the GL
 * variable is released right after that. Closing only hides the window, which keeps the returned
 * pointers usable for later show and hide calls.
 */
#include "main_window.h"

#include <spdlog/spdlog.h>

#include "app_identity.h"
#include "gl_free_start.h"
#include "page_reload.h"
#include "page_scheme.h"
#include "window_icon.h"

namespace orvanta {
namespace {

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // The node keeps working with the window closed; only the tray's quit item ends it.
  gtk_widget_hide(widget);
  // TRUE stops GTK's default handling, which would destroy the window and leave the MainWindow
  // held by the shell with dangling pointers.
  return TRUE;
}

// The view shows the page and nothing else: no other address of the scheme (a script or font
// opened as a document, an unknown path), no other origin, in no frame. Links are not followed and
// new windows are not opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Refused before the address is looked at, so even the page's own address cannot open a second
  // window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The whole string must match: the page's address with "?x" added is refused like a foreign
    // one. A missing address is refused too, and logged as empty text.
    if (uri == nullptr || uri != page_document_address()) {
      spdlog::warn("Navigation nach {} abgelehnt", uri != nullptr ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default handling. The page's own navigation gets here,
  // and so do response decisions, which are not checked above.
  return FALSE;
}

void load_page(WebKitWebView* view) {
  webkit_web_view_load_uri(view, page_document_address().c_str());
}

// Hands the driver the view that already exists, passed along as signal data, so a test drives the
// real window and its bridge.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

WebKitWebContext* make_context(const EmbeddedPage& page,
                               const std::vector<std::string>& languages) {
  const std::string id(kAppIdentifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  release_gl_after_web_context();
  g_object_unref(data);
  // An empty list leaves WebKit's own language choice in place.
  if (!languages.empty()) {
    // The array borrows the strings of `languages` and ends with a null pointer, as the C call
    // expects: two tags give three entries.
    std::vector<const gchar*> list;
    for (const auto& tag : languages) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }
  // The scheme has to be known to the context before a view made from it loads the page's address.
  register_page_scheme(context, page);
  return context;
}

}  // namespace

std::expected<MainWindow, std::string> create_main_window(GtkApplication* app,
                                                          const EmbeddedPage& page,
                                                          CommandDispatcher dispatch,
                                                          MainWindowOptions options) {
  WebKitWebContext* context = make_context(page, options.languages);
  if (context == nullptr) return std::unexpected("Web-Kontext kann nicht angelegt werden");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // Released before the null check so that both outcomes drop this reference; a view that was
  // created holds its own.
  g_object_unref(content);
  if (view_widget == nullptr) {
    g_object_unref(context);
    return std::unexpected("Web-Ansicht kann nicht angelegt werden");
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The view is passed as signal data so that a session starting later can be given it.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  g_object_unref(context);  // the view keeps it

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a small status view: drawn without GL compositing it needs no GL driver in this
  // process (gl_free_start.h) nor, where GL is software, a core's worth of CPU for its animations.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The bridge and both handlers are in place before load_page, so the first document already gets
  // the injected script and the first navigation already passes the policy.
  install_command_bridge(view, std::move(dispatch));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  reload_page_when_web_process_ends(view, page_document_address());

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kMainWindow.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWindow.width, kMainWindow.height);
  GdkGeometry hints{};
  hints.min_width = kMainWindow.min_width;
  hints.min_height = kMainWindow.min_height;
  // Only the minimum size is read from the hints, because the mask names nothing else; the zeroed
  // fields have no effect.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(window), std::string(kMainWindow.label).c_str());
  // A missing icon is only logged; the window is still built.
  if (auto icon = set_window_icon(GTK_WINDOW(window)); !icon) spdlog::warn("{}", icon.error());
  // The container takes over the new view's floating reference, so the view needs no unref here.
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  load_page(view);
  // A hidden start passes here as well; the shell hides the window once its setup is done.
  gtk_widget_show_all(window);
  return MainWindow{GTK_WINDOW(window), view};
}

void show_main_window(const MainWindow& main) {
  // A start may ask for the window before one has been stored; that request does nothing.
  if (main.window == nullptr) return;
  gtk_widget_show(GTK_WIDGET(main.window));
  // Showing alone does not restore a minimised window, so it is deiconified before it is brought
  // to the front.
  gtk_window_deiconify(main.window);
  gtk_window_present(main.window);
}

void hide_main_window(const MainWindow& main) {
  if (main.window != nullptr) gtk_widget_hide(GTK_WIDGET(main.window));
}

}  // namespace orvanta
