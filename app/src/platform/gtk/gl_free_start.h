// Keeps the GL driver out of the shell's own process.
//
// Nothing in this process draws with GL: GTK draws the window with cairo, and the web view is not
// composited (the web process paints the page and hands it over in shared memory). Yet GDK probes
// GLX when it opens the display, and WebKit opens an EGL display while its web context is created;
// either loads the system's GL driver, which with software GL (Mesa's llvmpipe and LLVM) stays
// resident at about 50 MB. GDK leaves GL alone under GDK_GL=disable, and libglvnd's EGL finds no
// driver while __EGL_VENDOR_LIBRARY_FILENAMES names none. Both are read once, at those two steps,
// so the variables are set only around them: the web process, which cannot start without EGL, and
// any program the shell launches see the environment as it was. A variable the user has set is
// left as it is.
//
// Main thread only, in this order.
#pragma once

namespace orvanta {

// Call first in main, while the process has no other thread: adds the two variables.
void hold_gl_driver_back();

// Call once GTK has opened the display: removes GDK_GL again.
void release_gl_after_toolkit();

// Call once the web context exists: removes __EGL_VENDOR_LIBRARY_FILENAMES again.
void release_gl_after_web_context();

}  // namespace orvanta
