#include "gl_free_start.h"

#include <stdlib.h>

namespace orvanta {
namespace {

constexpr const char* kGdkGl = "GDK_GL";
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Which of the two this process added; only those are removed again.
bool added_gdk_gl = false;
bool added_egl_vendors = false;

// Adding grows the environment and may move it, which is safe only with one thread; removing
// later shifts entries in place.
bool add_if_unset(const char* name, const char* value) {
  if (::getenv(name) != nullptr) return false;
  return ::setenv(name, value, 0) == 0;
}

}  // namespace

void hold_gl_driver_back() {
  added_gdk_gl = add_if_unset(kGdkGl, "disable");
  added_egl_vendors = add_if_unset(kEglVendors, "");
}

void release_gl_after_toolkit() {
  if (added_gdk_gl) ::unsetenv(kGdkGl);
  added_gdk_gl = false;
}

void release_gl_after_web_context() {
  if (added_egl_vendors) ::unsetenv(kEglVendors);
  added_egl_vendors = false;
}

}  // namespace orvanta
