/*
 * Removes two environment variables; one that is absent is no error.
 */
#include "inspector_off.h"

#include <glib.h>

namespace orvanta {

void keep_inspector_off() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace orvanta
