// Starting GTK in the UI process without loading a GL driver.
#pragma once

namespace amb {

// Opens the display for GTK with its GL support off and with no EGL driver for this process.
// Call once in main, before any thread starts and before the GTK application registers; later
// GTK start-ups find it done. Without a display it does nothing, and the application's own
// start-up then says so and ends.
//
// Every page is drawn without the GPU (the hardware acceleration policy is "never"), so the UI
// process has nothing to draw with GL. Still GDK probes GLX when it opens the display, and WebKit
// opens an EGL display in the UI process when the first page loads. Either loads the system's GL
// driver: with Mesa's software renderer that is swrast and LLVM, 26 MiB of the UI process's
// 78 MiB at idle (bench/side-by-side.sh), and the start is slower for loading it. GDK is told
// through GDK_GL=disable; EGL's dispatcher is made to read an empty list of drivers, which it
// reads once per process, so WebKit's EGL display in this process fails, and WebKit shows the
// pages without it. Both variables are put back as they were before GTK starts (which can
// start threads), while this process has no thread but its first: the web processes, which draw
// with EGL, and every program started from here see the environment the user gave us.
void open_display_without_gl_driver();

}  // namespace amb
