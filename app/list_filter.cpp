// SPDX-License-Identifier: GPL-3.0-or-later
// The filter line above the list of cards: as the user types, the list
// shows only the cards that hold every word typed.  The scan runs beside
// the window and the next keystroke cancels it, so typing never waits for
// a large file; the window looks on a short timer for the hits of the
// file's first blocks, which it shows at once, and for the scan's end.
#include <algorithm>
#include <vector>

#include "app/main_window.h"
#include "base/ansi.h"

namespace {

// How often the window looks whether the scan is done.
constexpr UINT FILTER_POLL_MS = 5;
// While it runs, the list takes the hits found so far at once, and then
// no more often than this: each time all of them are listed anew.
constexpr auto FIRST_HITS_AGAIN = std::chrono::milliseconds(100);

}  // namespace

void TMyWindow::filterLineNotify(WORD code) {
    if (code == FLN_DONE) {
        SetFocus(recordList->HWindow);
        return;
    }
    if (code != FLN_CHANGE || !dbFile.isOpen()) return;
    const std::string text = filterLine->GetText();
    if (filter::wordsOf(text).empty()) {
        listFilter.cancel();
        filterText.clear();
        if (HWindow != nullptr) KillTimer(HWindow, LIST_FILTER_TIMER);
        listRows.showAll();
        recordList->SetItemCount(listRows.rowCount());
        recordList->RedrawItems();
        showCurrentRecord();
        return;
    }
    filterText = text;
    filterKeepsCurrent = false;
    startFilter();
    updateStatusLine();
}

void TMyWindow::refilter() {
    if (filterText.empty() || !dbFile.isOpen()) return;
    listFilter.forget();
    filterKeepsCurrent = true;
    startFilter();
}

void TMyWindow::startFilter() {
    filterShown = false;
    filterFirstHits.clear();
    filterFirstShown = 0;
    listFilter.start(dbFile, listRows.recordCount(), filterText, filterLine->GetSimilar());
    if (HWindow != nullptr) SetTimer(HWindow, LIST_FILTER_TIMER, FILTER_POLL_MS);
}

void TMyWindow::showFirstFilterHits() {
    listFilter.moreHits(filterFirstHits);
    if (filterFirstHits.size() == filterFirstShown) return;
    const auto now = std::chrono::steady_clock::now();
    if (filterFirstShown > 0 && now - filterFirstShownAt < FIRST_HITS_AGAIN) return;
    filterFirstShown = filterFirstHits.size();
    filterFirstShownAt = now;
    // The current card keeps its row while it may be among the hits still
    // to come.
    showFilterRows(filterFirstHits, filterKeepsCurrent || currentRecord > listFilter.handedThrough());
}

void TMyWindow::showFilterHits() {
    if (!listFilter.done()) {
        if (!filterText.empty()) showFirstFilterHits();
        return;
    }
    filterFirstHits = {};
    filterFirstShown = 0;
    filterShown = true;
    if (HWindow != nullptr) KillTimer(HWindow, LIST_FILTER_TIMER);
    if (filterText.empty()) return;
    if (listFilter.error() != 0) MessageBeep(0);
    showFilterRows(listFilter.hits(), filterKeepsCurrent);
}

void TMyWindow::showFilterRows(std::vector<std::int32_t> hits, bool keepCurrent) {
    if (keepCurrent && isNew != 1 && currentRecord >= 1) {
        auto at = std::lower_bound(hits.begin(), hits.end(), currentRecord);
        if (at == hits.end() || *at != currentRecord) hits.insert(at, currentRecord);
    }
    listRows.showOnly(std::move(hits));
    recordList->SetItemCount(listRows.rowCount());
    recordList->RedrawItems();
    // The current card stays selected while it is shown; otherwise the
    // first card shown becomes current, so that a selection is always there.
    if (isNew != 1 && listRows.rowOf(currentRecord) < 0 && listRows.rowCount() > 0) {
        currentRecord = listRows.recordAt(0);
        loadRecord(currentRecord);
    }
    showCurrentRecord();
}
