// SPDX-License-Identifier: GPL-3.0-or-later
// The filter over the list of cards: the cards whose fields contain every
// word the user typed, letters compared without case or accents ("muller"
// finds "Müller", "strasse" finds "Straße").  The scan runs on threads of
// its own while the window goes on; the next keystroke cancels it.  The
// hits of the file's first blocks can be shown while it runs.  A text
// that only narrows the last one (each of its words still in a word of the
// new text) reads only the blocks that held the last hits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/address_file.h"
#include "store/address_record.h"

// A text's sort and filter key: letters without case or accents (ä as a,
// ß as ss), so that the list sorts as a German address book does.
std::string sortKey(std::string_view ansi);

namespace filter {

// The words of a typed text (Windows-1252, split at blanks), each as its key.
std::vector<std::string> wordsOf(std::string_view ansi);

// Whether every word is found in one of the card's fields; with `similar`
// a word is also found in a Name or Vorname that sounds like it ("meier"
// finds "Maier", "Mayr").
bool matches(const AddressRecord& r, const std::vector<std::string>& words, bool similar = false);

class RecordFilter {
public:
    RecordFilter() = default;
    ~RecordFilter();
    RecordFilter(const RecordFilter&) = delete;
    RecordFilter& operator=(const RecordFilter&) = delete;

    // Starts the scan of the first `records` records of `file` for `text`;
    // a scan still running is cancelled first.  The scan reads through a
    // descriptor of its own, so the file may be reopened or closed meanwhile.
    // With `similar` the words also find the names that sound like them.
    void start(const store::AddressFile& file, std::int32_t records, std::string_view text, bool similar = false);
    // Cancels a running scan (its result is lost).
    void cancel();
    // The file changed: the next scan reads every block.
    void forget();
    // True once the scan started last is over; its hits are then there.
    bool done() const { return done_.load(std::memory_order_acquire); }
    bool running() const { return worker_.joinable() && !done(); }
    // The record numbers (1-based, ascending) of the last finished scan,
    // and the error of a failed read (0: none).
    const std::vector<std::int32_t>& hits() const { return hits_; }
    int error() const { return error_; }
    // While the scan started last runs: appends to `hits` the hits of the
    // blocks done since the last call that follow, without a gap, those
    // handed out before (from the file's first block on), so that `hits`
    // grows into the scan's hits in their order.  False when no block was
    // added.  Called by the thread that starts the scans.
    bool moreHits(std::vector<std::int32_t>& hits);
    // The records (from the first) whose hits moreHits has handed out.
    std::int32_t handedThrough() const;

private:
    // What the threads of one scan found, block by block, and which blocks
    // are done; shared with the window's thread, which takes the leading
    // ones as they are done.
    struct Found {
        Found(std::int64_t blocks, std::int32_t records);
        std::vector<std::vector<std::int32_t>> blocks;
        std::unique_ptr<std::atomic<bool>[]> done;
        std::int32_t records;        // scanned
        std::int64_t handedOut = 0;  // the window's thread's alone
    };
    void scan(int fd, std::int32_t records, std::vector<std::string> words, bool similar,
              std::vector<std::uint64_t> candidates, std::shared_ptr<Found> found);
    void join();
    std::shared_ptr<Found> found_;

    std::thread worker_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    std::vector<std::int32_t> hits_;
    int error_ = 0;
    // What the last finished scan was: its words, over how many records,
    // and its hits as one bit a record.  A name that sounds like a word may
    // not sound like a longer one, so only a scan by letters narrows.
    std::vector<std::string> lastWords_;
    bool lastSimilar_ = false;
    std::int32_t lastRecords_ = -1;
    std::vector<std::uint64_t> lastBits_;
    bool lastKnown_ = false;
};

}  // namespace filter
