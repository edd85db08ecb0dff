// The shell's GtkApplication. It differs from GTK's own in one point: in the first instance, where
// start-up initialises GTK, a display that cannot be opened ends the process with the shell's
// start failure (status 101) instead of GTK's own exit. Later instances never open the display.
#pragma once

#include <gtk/gtk.h>

namespace orvanta {

GtkApplication* new_shell_application(const char* id, GApplicationFlags flags);

}  // namespace orvanta
