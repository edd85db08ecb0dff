/*
 * The first function sets the variable where it is absent and records success in a flag; the
 * second removes it only then.
 */
#include "web_allocator.h"

#include <stdlib.h>

namespace orvanta {
namespace {

constexpr const char* kMalloc = "Malloc";

bool added_malloc = false;

}  // namespace

void use_system_allocator_for_web() {
  if (::getenv(kMalloc) != nullptr) return;
  added_malloc = ::setenv(kMalloc, "1", 0) == 0;
}

void keep_web_allocator_from(GAppLaunchContext* context) {
  if (added_malloc) g_app_launch_context_unsetenv(context, kMalloc);
}

}  // namespace orvanta
