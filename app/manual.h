// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page as text for the help window (no window, no Qt).
#pragma once

#include <string>
#include <vector>

// Where the manual page is: installed beside the window program (as the
// package puts it), at the installed place itself, and in the build tree.
std::vector<std::string> manualPagePlaces();
// The first of `pages` that is a plain file, rendered by the system's man
// (a fixed program, the page's path its only argument) at `width`
// characters a line, without the terminal's bold and underline.  UTF-8;
// empty when no page could be rendered (no man, no page, a page that takes
// too long).
std::string renderManualPage(const std::vector<std::string>& pages, int width = 78);
// The same page as HTML (made when the program was built): beside the
// window program, at the installed place, in the build tree.  The first
// that is a plain file, or empty.
std::string manualHtmlFile();
// What the help window shows when there is no manual page to render.
std::string builtInHelpText();
