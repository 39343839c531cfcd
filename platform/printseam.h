// SPDX-License-Identifier: GPL-3.0-or-later
// What tests use to watch a print job: a recording printer and queued
// input for the job's message pump.
//
// After install(), CreateDC with the driver "RECORD" makes a recording
// device context: it draws nothing and keeps every TextOut and escape, with
// its coordinates, in order.  It also checks the order a printer expects:
// STARTDOC first, NEWFRAME and TextOut only inside a document (after a
// failed NEWFRAME only ABORTDOC), ENDDOC or ABORTDOC once at its end, and no
// document left open when the device context is deleted.  Anything out of
// order fails the running test with the escape's name.  Texts are kept as the program passed them
// (Windows-1252); utf8() gives them as a reader sees them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/testseam.h"
#include "platform/winapi.h"

namespace printseam {

struct Metrics {
    int height = 50;           // the font's height (tmHeight)
    int externalLeading = 0;   // tmExternalLeading
    int avgCharWidth = 25;     // tmAveCharWidth
    int printableWidth = 2400; // HORZRES
    int pageHeight = 3000;     // VERTRES
};

enum class Kind { TextOut, Escape };

struct Call {
    Kind kind;
    int escape = 0;    // for Kind::Escape: STARTDOC, NEWFRAME, ENDDOC, ABORTDOC
    int x = 0, y = 0;  // for Kind::TextOut
    std::string text;  // what TextOut drew, or the document name of STARTDOC
    std::string utf8() const;
};

struct CreateCall {
    std::string driver, device, port;  // Windows-1252, as passed
    bool made;
};

// Makes the driver "RECORD" available with these metrics and clears what
// was recorded before.
void install(const Metrics& metrics = {});
// Forgets the calls, failures and hook; the driver stays available.
void reset();

const std::vector<Call>& calls();
// Only the drawn lines, or only the escapes, in order.
std::vector<Call> textOuts();
std::vector<int> escapes();
const std::vector<CreateCall>& creations();
int deletions();

// The next escape `code` on a recording device returns `result`.
void failNextEscape(int code, int result);
// The `occurrence`th escape `code` from now (1: the next) returns `result`.
void failEscape(int code, int result, int occurrence);
// Runs after every recorded call.
void onCall(std::function<void(const Call&)> hook);

// Queued input, as the window system would deliver it: it waits until
// someone processes events.  `control` is a window or a control's handle.
void postClick(HWND control);
void postKey(HWND window, testseam::Key key);

}  // namespace printseam
