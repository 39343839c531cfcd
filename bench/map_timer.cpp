// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program and tells how long it takes until its first top-level
// window is mapped and painted, seen from outside as the X server shows it:
// the map of the window (its frame's, under a window manager), then the
// first moment the top strip of the window's own area (where a menu bar
// lies) shows more than one colour, read back from the server.  Then ends
// the program.
//
//   map_timer PROGRAM [ARGS...]     prints the milliseconds on stdout
//
// The same measuring point serves the program and the bare Qt window it is
// compared with.  Reading the strip back takes a fraction of a millisecond,
// and is repeated until the paint is seen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

#include "bench/clock.h"

extern char** environ;

namespace {

// The program's own window inside the window manager's frame: the one the
// window manager has given a WM_STATE, as a client window is found.
Window clientInside(Display* display, Window w, int depth = 0) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success) {
        if (data != nullptr) XFree(data);
        if (type != None) return w;
    }
    if (depth > 4) return 0;
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, w, &rootReturn, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) found = clientInside(display, children[i], depth + 1);
        if (children != nullptr) XFree(children);
    }
    return found;
}

// Whether the top strip of the program's window shows more than one colour.
bool painted(Display* display, Window frame) {
    const Window w = clientInside(display, frame);
    if (w == 0) return false;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable) return false;
    const int height = a.height < 24 ? a.height : 24;
    XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool more = false;
    for (int y = 0; y < height && !more; ++y)
        for (int x = 0; x < a.width && !more; ++x) more = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return more;
}

// A window that goes away while it is looked at is no failure.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "map_timer: no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    const double start = nowMs();
    pid_t pid;
    if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    double mapped = -1;
    Window frame = 0;
    const double deadline = start + 20000;
    while (mapped < 0 && nowMs() < deadline) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (frame == 0 && e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect)
                frame = e.xmap.window;
        }
        if (frame != 0 && painted(display, frame)) {
            mapped = nowMs();
            break;
        }
        if (frame != 0) continue;  // read back again at once
        if (mapped >= 0) break;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 100);
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "map_timer: %s ended without a window\n", argv[1]);
            return 1;
        }
    }
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);
    if (mapped < 0) {
        std::fprintf(stderr, "map_timer: no window within 20 s\n");
        return 1;
    }
    std::printf("%.3f\n", mapped - start);
    return 0;
}
