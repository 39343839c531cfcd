// Starts a program and tells how long it takes until its first top-level
// window is mapped on the X display, seen from outside as the X server
// reports it (a MapNotify on the root window; under a window manager that is
// the map of the window's frame).  Then ends the program.
//
//   map_timer PROGRAM [ARGS...]     prints the milliseconds on stdout
//
// The same measuring point serves the program and the bare Qt window it is
// compared with.
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>

#include "bench/clock.h"

extern char** environ;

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
    const double deadline = start + 20000;
    while (mapped < 0 && nowMs() < deadline) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect) {
                mapped = nowMs();
                break;
            }
        }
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
