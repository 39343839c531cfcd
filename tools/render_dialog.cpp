// SPDX-License-Identifier: GPL-3.0-or-later
// Renders dialog templates to PNG files, offscreen, so each dialog can be
// looked at beside its template.
//
//   render_dialog OUTDIR [TEMPLATE...]    (all templates when none is named)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "platform/testseam.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [TEMPLATE...]\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    std::vector<int> ids;
    for (int i = 2; i < argc; ++i) ids.push_back(std::atoi(argv[i]));
    if (ids.empty())
        for (const DialogTemplate* t : allDialogTemplates()) ids.push_back(t->id);
    int one = 1;
    char name[] = "render_dialog";
    char* args[] = {name, nullptr};
    testseam::init(one, args);
    int failures = 0;
    for (int id : ids) {
        if (!findDialogTemplate(id)) {
            std::fprintf(stderr, "no dialog template %d\n", id);
            ++failures;
            continue;
        }
        std::string path = out + "/dialog_" + std::to_string(id) + ".png";
        bool saved = false;
        testseam::onDialog(id, [&](TDialog& d) { saved = testseam::grabToPng(d.HWindow, path); });
        GetApplicationObject()->ExecDialog(new TDialog(nullptr, id));
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.c_str());
        if (!saved) ++failures;
    }
    return failures ? 1 : 0;
}
