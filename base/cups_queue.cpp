// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/cups_queue.h"

#include <cups/cups.h>

#include "base/shared_library.h"

namespace cupsqueue {

namespace {

// The part of CUPS's library the queues use, loaded when a queue is first
// looked at: the window starts without it and the score of libraries it
// brings (TLS, Kerberos, Avahi), as the commands that never print do.
#define CUPS_FUNCTIONS(F)                             \
    F(getNamedDest, cupsGetNamedDest)                 \
    F(copyDestInfo, cupsCopyDestInfo)                 \
    F(getDestMediaDefault, cupsGetDestMediaDefault)   \
    F(freeDestInfo, cupsFreeDestInfo)                 \
    F(freeDests, cupsFreeDests)                       \
    F(getDests2, cupsGetDests2)                       \
    F(addOption, cupsAddOption)                       \
    F(printFile2, cupsPrintFile2)                     \
    F(freeOptions, cupsFreeOptions)                   \
    F(lastError, cupsLastError)                       \
    F(getDestMediaCount, cupsGetDestMediaCount)       \
    F(getDestMediaByIndex, cupsGetDestMediaByIndex)   \
    F(getDestMediaByName, cupsGetDestMediaByName)     \
    F(mediaForPwg, pwgMediaForPWG)
// The left name of each pair is the member the functions below call through, as in
// c->getNamedDest; the right one is the CUPS function behind it. A further CUPS call needs its own
// line in the list.
DYNLIB_TABLE(Cups, "libcups.so.2", CUPS_FUNCTIONS);

// Null when the library cannot be loaded: then no server answers.
const Cups* cups() { return dynlib::loaded<Cups>(); }

// CUPS gives sizes and margins in hundredths of a millimetre, so dividing by 100.0 yields
// millimetres with their fraction: a width of 21000 becomes 210.0.
Media mediaOf(const cups_size_t& size) {
    return Media{size.width / 100.0, size.length / 100.0, size.left / 100.0,
                 size.right / 100.0, size.top / 100.0,  size.bottom / 100.0};
}

// Calls `use(dest, info)` with the queue's destination and its details;
// false when the server does not know the queue or gives no details.
template <typename Use>
bool withQueue(const Cups* c, const std::string& queue, Use&& use) {
    // The null test lets papers() pass on the result of cups() unchecked.
    if (queue.empty() || c == nullptr) return false;
    cups_dest_t* dest = c->getNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) return false;
    cups_dinfo_t* info = c->copyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (info != nullptr) {
        use(dest, info);
        c->freeDestInfo(info);
    }
    // Both structures are released here, so `use` must copy what it wants to keep and not store
    // the pointers.
    c->freeDests(1, dest);
    return info != nullptr;
}

}  // namespace

// Stays empty when the library, the queue or its details cannot be had; a caller cannot tell these
// cases from a queue that lists no sizes.
std::vector<Paper> papers(const std::string& queue) {
    const Cups* c = cups();
    std::vector<Paper> found;
    withQueue(c, queue, [&](cups_dest_t* dest, cups_dinfo_t* info) {
        const int n = c->getDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, 0);
        for (int i = 0; i < n; ++i) {
            cups_size_t size;
            if (c->getDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, i, 0, &size) && size.width > 0 &&
                size.length > 0)
                found.push_back(Paper{size.media, mediaOf(size)});
        }
    });
    return found;
}

// Asks the queue first, since only its answer carries margins, and then falls back on the
// library's own table of standard names. An empty or unknown queue therefore still gets a size for
// a standard name.
std::optional<Media> paper(const std::string& queue, const std::string& name) {
    const Cups* c = cups();
    if (c == nullptr || name.empty()) return std::nullopt;
    std::optional<Media> found;
    withQueue(c, queue, [&](cups_dest_t* dest, cups_dinfo_t* info) {
        cups_size_t size;
        // The answer counts only if it bears exactly the requested name; a size returned under
        // another name leads on to the table.
        if (c->getDestMediaByName(CUPS_HTTP_DEFAULT, dest, info, name.c_str(), 0, &size) && size.width > 0 &&
            size.length > 0 && name == size.media)
            found = mediaOf(size);
    });
    if (found) return found;
    // The entry belongs to the library and is not freed here.
    const pwg_media_t* known = c->mediaForPwg(name.c_str());
    if (known == nullptr || known->width <= 0 || known->length <= 0) return std::nullopt;
    // Only width and length are set from the table: iso_a4_210x297mm, held as 21000 by 29700,
    // gives 210.0 by 297.0.
    return Media{known->width / 100.0, known->length / 100.0};
}

// True means the server knows the queue, even if its default paper cannot be read; `media` is then
// left empty. On false, `media` is not touched.
bool exists(const std::string& queue, std::optional<Media>* media) {
    const Cups* c = cups();
    if (queue.empty() || c == nullptr) return false;
    cups_dest_t* dest = c->getNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (dest == nullptr) return false;
    if (media != nullptr) {
        media->reset();
        if (cups_dinfo_t* info = c->copyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
            cups_size_t size;
            if (c->getDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) && size.width > 0 && size.length > 0)
                *media = mediaOf(size);
            c->freeDestInfo(info);
        }
    }
    c->freeDests(1, dest);
    return true;
}

std::string defaultQueue() {
    const Cups* c = cups();
    if (c == nullptr) return {};
    // A null name asks CUPS for the default destination.
    cups_dest_t* dest = c->getNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) return {};
    std::string name = dest->name ? dest->name : "";
    c->freeDests(1, dest);
    return name;
}

std::vector<std::string> queues() {
    const Cups* c = cups();
    if (c == nullptr) return {};
    cups_dest_t* dests = nullptr;
    const int n = c->getDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i)
        // An lpoptions instance ("queue/instance") is no queue of its own.
        if (dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    // The array is freed with the full count n, not the number of names kept; the names were
    // copied before.
    c->freeDests(n, dests);
    return names;
}

bool submit(const std::string& queue, const std::string& pdfPath, const std::string& title, bool wholeSheet,
            const std::string& media) {
    const Cups* c = cups();
    if (c == nullptr) return false;
    int count = 0;
    cups_option_t* options = nullptr;
    // Each addOption may move the array and returns its new length, so count and options must be
    // carried from call to call.
    count = c->addOption("document-format", CUPS_FORMAT_PDF, count, &options);
    // Labels lie where the sheet has them: never shrunk onto the printable area.
    if (wholeSheet) count = c->addOption("print-scaling", "none", count, &options);
    // Without a name no media option is sent, and the choice of paper is left to the queue.
    if (!media.empty()) count = c->addOption("media", media.c_str(), count, &options);
    const int job = c->printFile2(CUPS_HTTP_DEFAULT, queue.c_str(), pdfPath.c_str(), title.c_str(), count, options);
    c->freeOptions(count, options);
    // A job number of 0 means failure. The successful IPP statuses run up to OK_CONFLICTING, so a
    // job accepted with substituted or conflicting options still counts as submitted; true does
    // not mean it has been printed.
    return job > 0 && c->lastError() <= IPP_STATUS_OK_CONFLICTING;
}

}  // namespace cupsqueue
