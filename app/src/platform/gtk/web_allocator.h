// Has WebKit's web processes allocate with the C library's malloc.
//
// WebKit's own allocator runs a scavenger thread in each process that wakes about ten times a
// second for as long as freed memory waits to be handed back, which for a window that redraws a
// few times a second is always: for the web process, that costs an open window about as much as
// drawing the page does. The allocator's hardening (heaps kept apart by type) guards against pages
// that attack the engine, and this view shows only the program's own page. A process reads the
// variable Malloc when its allocator first starts; in this one WebKit's libraries have started it
// before main, so the variable reaches only the web processes, which inherit it. It stays set for
// the life of the program, so a web process started again after the first one ended reads it too,
// and programs started for the user (the browser) get the environment without it. A value the
// user has set is left as it is, and passed on.
//
// Main thread only.
#pragma once

#include <gio/gio.h>

namespace orvanta {

// Call first in main, while the process has no other thread, before any web process starts.
void use_system_allocator_for_web();

// Removes the variable again from what `context` hands to the programs it launches, when this
// process added it.
void keep_web_allocator_from(GAppLaunchContext* context);

}  // namespace orvanta
