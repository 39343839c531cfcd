// SPDX-License-Identifier: GPL-3.0-or-later
// Times a window that lists an address file, seen from outside on the X
// display: it starts the program, waits for its first top-level window to
// be mapped and then looks at the window's pixels until the list's rows are
// drawn (dark text in the middle of the window).  The same measuring points
// serve the program and the plain Qt list it is compared with.
//
//   list_timer open PROGRAM [ARGS...]        start to drawn rows, ms
//   list_timer scroll PROGRAM [ARGS...]      a middle click on the vertical
//                                            scroll bar (a jump to the
//                                            middle) to new rows drawn, ms
//   list_timer click X Y PROGRAM [ARGS...]   a click at X, Y of the window
//                                            (a column heading) to new rows
//                                            drawn, ms
//   list_timer memory PROGRAM [ARGS...]      resident memory once the window
//                                            has stood still for a second, KiB
//
// The program is ended afterwards.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/clock.h"

extern char** environ;

namespace {

Display* display = nullptr;

struct Shot {
    std::vector<unsigned char> gray;
    int dark = 0;
};

// The window's middle (where rows are, away from the menu, the headings and
// the status line), in gray levels.
Shot look(Window w) {
    Shot s;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, w, &a)) return s;
    const int top = a.height * 3 / 10, bottom = a.height * 8 / 10;
    XImage* image = XGetImage(display, w, 0, top, a.width, bottom - top, AllPlanes, ZPixmap);
    if (!image) return s;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width - 24; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const int g = int(((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
            s.gray.push_back(static_cast<unsigned char>(g));
            if (g < 96) ++s.dark;
        }
    }
    XDestroyImage(image);
    return s;
}

// Waits (20 s at most) until `done` holds of the window's middle.
template <class Done>
double waitFor(Window w, Done done) {
    const double deadline = nowMs() + 20000;
    while (nowMs() < deadline) {
        if (done(look(w))) return nowMs();
        usleep(2000);
    }
    return -1;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool hasRows(const Shot& s) { return s.dark > 400; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: list_timer open|scroll|memory|click X Y PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string mode = argv[1];
    int clickX = 0, clickY = 0, first = 2;
    if (mode == "click") {
        if (argc < 5) return 2;
        clickX = std::atoi(argv[2]);
        clickY = std::atoi(argv[3]);
        first = 4;
    }
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "list_timer: no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);

    const double start = nowMs();
    pid_t pid;
    if (posix_spawnp(&pid, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
        std::perror(argv[first]);
        return 2;
    }
    Window window = 0;
    while (window == 0 && nowMs() < start + 20000) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == MapNotify && e.xmap.event == root && !e.xmap.override_redirect) window = e.xmap.window;
        }
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, 20);
    }
    double result = -1;
    if (window != 0 && mode == "memory") {
        // Still for a second: nothing drawn has changed.
        Shot last = look(window);
        double stillSince = nowMs();
        while (nowMs() - stillSince < 1000 && nowMs() < start + 30000) {
            usleep(50000);
            Shot now = look(window);
            if (now.gray != last.gray) stillSince = nowMs();
            last = now;
        }
        result = double(residentKiB(pid));
    } else if (window != 0) {
        const double drawn = waitFor(window, hasRows);
        if (mode == "open") {
            result = drawn < 0 ? -1 : drawn - start;
        } else if (drawn >= 0) {
            usleep(300000);  // the first paint's stragglers
            const Shot before = look(window);
            XWindowAttributes a;
            XGetWindowAttributes(display, window, &a);
            int x = clickX, y = clickY, button = 1;
            if (mode == "scroll") {
                // The vertical scroll bar's track, half way down: a middle
                // click there jumps to the middle of the list.
                x = a.width - 14;
                y = a.height / 2;
                button = 2;
            }
            int wx, wy;
            Window child;
            XTranslateCoordinates(display, window, root, x, y, &wx, &wy, &child);
            XTestFakeMotionEvent(display, -1, wx, wy, 0);
            XSync(display, False);
            usleep(100000);
            const double clicked = nowMs();
            XTestFakeButtonEvent(display, button, True, 0);
            XTestFakeButtonEvent(display, button, False, 0);
            XFlush(display);
            const double changed =
                waitFor(window, [&](const Shot& s) { return hasRows(s) && s.gray != before.gray; });
            result = changed < 0 ? -1 : changed - clicked;
        }
    }
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);
    if (result < 0) {
        std::fprintf(stderr, "list_timer: %s: nothing measured\n", argv[first]);
        return 1;
    }
    std::printf("%.3f\n", result);
    return 0;
}
