// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cups_queue.h"

#include <cups/cups.h>

namespace cupsqueue {

bool exists(const std::string& queue, std::optional<Media>* media) {
    if (queue.empty()) return false;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) return false;
    if (media != nullptr) {
        media->reset();
        if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
            cups_size_t size;
            if (cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 && size.length > 0)
                *media = Media{size.width / 100.0, size.length / 100.0, size.left / 100.0,
                               size.right / 100.0, size.top / 100.0,  size.bottom / 100.0};
            cupsFreeDestInfo(info);
        }
    }
    cupsFreeDests(1, dest);
    return true;
}

std::string defaultQueue() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

std::vector<std::string> queues() {
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        // An lpoptions instance ("queue/instance") is no queue of its own.
        if (dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    cupsFreeDests(n, dests);
    return names;
}

bool submit(const std::string& queue, const std::string& pdfPath, const std::string& title, bool wholeSheet) {
    int count = 0;
    cups_option_t* options = nullptr;
    count = cupsAddOption("document-format", CUPS_FORMAT_PDF, count, &options);
    // Labels lie where the sheet has them: never shrunk onto the printable area.
    if (wholeSheet) count = cupsAddOption("print-scaling", "none", count, &options);
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), pdfPath.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    return job > 0 && cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace cupsqueue
