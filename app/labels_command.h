// "kartolin labels": address labels from an address file, into a PDF file or
// onto a CUPS queue.  Draws nothing on the screen.
#pragma once

// argv[0] is "labels"; returns the exit status (0 done, 1 failed, 2 wrong
// arguments).
int labelsCommand(int argc, char** argv);
