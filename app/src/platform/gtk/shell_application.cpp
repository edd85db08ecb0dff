/*
 * Defines a GtkApplication subclass whose only change is the start-up step: it tries the display
 * itself and hands on to GTK's start-up only when that worked.
 */
#include "shell_application.h"

#include <unistd.h>

#include <cstdio>

#include "gl_free_start.h"
#include "startup_failure.h"

extern "C" {

// `parent` comes first, as GObject casts between the two types by address.
struct OrvantaApplication {
  GtkApplication parent;
};

struct OrvantaApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(OrvantaApplication, orvanta_application, GTK_TYPE_APPLICATION)

static void orvanta_application_startup(GApplication* app) {
  // GtkApplication's start-up would call gtk_init, which ends the process with status 1 when
  // there is no display.
  const bool opened = gtk_init_check(nullptr, nullptr);
  orvanta::release_gl_after_toolkit();
  if (!opened) {
    orvanta::report_startup_failure(orvanta::shell_start_failure("keine Anzeige erreichbar"));
    // Ends at once, without exit handlers or static destructors.
    _exit(orvanta::kStartFailureStatus);
  }
  // GTK is initialised by now, so the gtk_init in here no longer fails for want of a display.
  G_APPLICATION_CLASS(orvanta_application_parent_class)->startup(app);
}

static void orvanta_application_init(OrvantaApplication*) {}

static void orvanta_application_class_init(OrvantaApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = orvanta_application_startup;
}

}  // extern "C"

namespace orvanta {

GtkApplication* new_shell_application(const char* id, GApplicationFlags flags) {
  return GTK_APPLICATION(
      g_object_new(orvanta_application_get_type(), "application-id", id, "flags", flags, nullptr));
}

}  // namespace orvanta
