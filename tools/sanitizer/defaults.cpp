// SPDX-License-Identifier: GPL-3.0-or-later
// Built into every program of a sanitizer build: the desktop's font and
// message-bus libraries keep memory for the life of the process, which is no
// leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
