// SPDX-License-Identifier: GPL-3.0-or-later
// Built into every program of a sanitizer build.
//
// The desktop's font and message-bus libraries keep memory for the life of
// the process, which is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

// Qt, the X connection, GLib and libsecret are not built with
// ThreadSanitizer: it sees their threads' memory but not the locks and
// atomics that order it, and so reports every event Qt posts from its D-Bus
// or X event thread and every object GLib hands between its threads.  A race
// in which one of them takes part is left out; our own threads (the passes
// over an address file) touch none of them.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libQt6DBus.so\n"
           "race:libQt6XcbQpa.so\nrace:libxcb.so\n"
           "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libsecret-1.so\n";
}
