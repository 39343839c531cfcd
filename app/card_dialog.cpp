// SPDX-License-Identifier: GPL-3.0-or-later
// "Weitere Angaben" (see app/card_dialog.h) and its menu command.
#include "app/card_dialog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/changed_record_dialog.h"
#include "app/extras_dialogs.h"
#include "app/main_window.h"
#include "base/ansi.h"
#include "base/file_ops.h"
#include "exchange/card_update.h"
#include "exchange/vcard_lines.h"
#include "store/identity_store.h"
#include "store/write_lock.h"

namespace {

const char* const TITLE = "Weitere Angaben";

constexpr int ID_ADD = 904, ID_CHANGE = 905, ID_REMOVE = 906, ID_PHOTO_FILE = 921, ID_PHOTO_REMOVE = 922;

// The fields with one value that the dialog has an edit for.
constexpr cards::Field SINGLE[] = {cards::Field::Birthday, cards::Field::Company, cards::Field::Position,
                                   cards::Field::Categories, cards::Field::Note};

bool listed(cards::Field f) {
    return f == cards::Field::Email || f == cards::Field::Phone || f == cards::Field::Address || f == cards::Field::Web;
}

// A value as one line of the list.
std::string oneLine(std::string_view s) {
    std::string out;
    for (char c : s) out += c == '\r' ? ' ' : c == '\n' ? ' ' : c;
    return out;
}

// A birthday as the dialog shows it to be typed: "19.07.1955".
std::string typedBirthday(std::string_view value) {
    std::string iso;
    const std::string shown(value);
    if (shown.size() == 10 && shown[4] == '-' && shown[7] == '-') return shown.substr(8, 2) + "." + shown.substr(5, 2) + "." + shown.substr(0, 4);
    if (shown.size() == 8 && shown.find('-') == std::string::npos && shown.find('T') == std::string::npos)
        return shown.substr(6, 2) + "." + shown.substr(4, 2) + "." + shown.substr(0, 4);
    if (shown.size() == 6 && shown.rfind("--", 0) == 0) return shown.substr(4, 2) + "." + shown.substr(2, 2) + ".";
    return shown;
}

// The record after a change of its card: each field whose projection
// changed takes the new card's value; the others stay as the record has
// them, and so does the deleted mark.
AddressRecord projectedRecord(const AddressRecord& record, const std::string& before, const std::string& after) {
    const AddressRecord was = exchange::recordOfCard(before), now = exchange::recordOfCard(after);
    AddressRecord out = record;
    auto follow = [&](auto member) {
        if (std::memcmp(&(was.*member), &(now.*member), sizeof(now.*member)) != 0)
            std::memcpy(&(out.*member), &(now.*member), sizeof(now.*member));
    };
    follow(&AddressRecord::anrede);
    follow(&AddressRecord::name);
    follow(&AddressRecord::vorname);
    follow(&AddressRecord::strasse);
    follow(&AddressRecord::land);
    follow(&AddressRecord::plz);
    follow(&AddressRecord::ort);
    follow(&AddressRecord::telefon);
    follow(&AddressRecord::bemerkung);
    return out;
}

enum class CardStored { Saved, Failed, Back, TookTheirs };

std::string storeText(const std::string& path, int err, const store::IdentityStore& ids) {
    return ansiFromUtf8(store::IdentityStore::pathFor(path) + ": " + (err == EIO ? ids.error() : std::strerror(err)));
}

// Record n and its card written as one change: the record under the file's
// lock and journal only while it still holds `expected` (else the question
// of a changed record), the card in the identity store's transaction,
// which commits after the record's sync.  "Als neue Karte" appends both.
CardStored storeCard(TMyWindow& w, HWND owner, std::int32_t n, AddressRecord expected, const AddressRecord& record,
                     const std::string& card) {
    bool append = false;
    for (;;) {
        store::AddressFile::Hold hold(w.dbFile, w.dbFile.lockWait());
        if (hold.error() == store::LOCK_BUSY) {
            const std::string text = "Die Datei wird gerade von einem anderen Programm geändert.\n\nNoch einmal versuchen?"_ansi;
            if (MessageBox(owner, text.c_str(), TITLE, MB_RETRYCANCEL | MB_ICONQUESTION) == IDRETRY) continue;
            return CardStored::Back;
        }
        if (hold.error() != 0) {
            const std::string text = hold.error() == store::FILE_REPLACED ? w.fileGoneText()
                                                                            : ansiFromUtf8(store::resultText(hold.error()));
            MessageBox(owner, text.c_str(), TITLE, MB_ICONSTOP);
            return CardStored::Failed;
        }
        AddressRecord theirs{};
        if (!append) {
            if (w.dbFile.read(n, theirs) != RECORD_SIZE) {
                MessageBox(owner, "Der Datensatz ist nicht mehr in der Datei.", TITLE, MB_ICONSTOP);
                return CardStored::Failed;
            }
            if (std::memcmp(&theirs, &expected, sizeof theirs) != 0 && std::memcmp(&theirs, &record, sizeof theirs) != 0) {
                switch (askChangedRecord(w.ownerObject(owner), theirs, record)) {
                    case ChangedRecordAnswer::KeepMine: expected = theirs; break;
                    case ChangedRecordAnswer::TakeTheirs: return CardStored::TookTheirs;
                    case ChangedRecordAnswer::NewCard: append = true; break;
                    case ChangedRecordAnswer::Back: return CardStored::Back;
                }
            } else {
                expected = theirs;
            }
        }
        store::IdentityStore ids;
        int err = ids.open(w.dbFile.path());
        if (err == 0) err = ids.reconcile(w.dbFile, true);
        // An appended record comes from a file of its own, as an import's.
        int from = -1;
        std::int32_t at = n;
        if (err == 0 && append) {
            from = ::memfd_create("kartolin-card", MFD_CLOEXEC);
            if (from < 0 || !fileops::pwriteAll(from, &record, sizeof record, 0)) err = errno != 0 ? errno : EIO;
            at = recordCountOf(w.dbFile.size()) + 1;
        }
        if (err == 0 && !append) ids.update(at, record);
        if (err == 0) err = ids.setCard(at, record, card);
        if (err != 0) {
            if (from >= 0) ::close(from);
            MessageBox(owner, ("Die weiteren Angaben können nicht gespeichert werden:\n\n"_ansi + storeText(w.dbFile.path(), err, ids)).c_str(),
                       TITLE, MB_ICONSTOP);
            return CardStored::Failed;
        }
        int committed = 0;
        if (!append && std::memcmp(&record, &expected, sizeof record) == 0) {
            committed = ids.commit();
        } else {
            std::vector<store::AddressFile::Overwrite> overwrites;
            if (!append) overwrites.push_back({n, record, expected});
            err = w.dbFile.change(from, append ? 1 : 0, overwrites, {}, [&] { committed = ids.commit(); });
            if (from >= 0) ::close(from);
            if (err != 0) {
                ids.rollback();
                MessageBox(owner, ansiFromUtf8("Fehler beim Speichern!!!\n\n" + store::resultText(err)).c_str(), TITLE, MB_ICONSTOP);
                return CardStored::Failed;
            }
        }
        if (committed != 0) {
            MessageBox(owner, ("Der Datensatz ist gespeichert, die weiteren Angaben nicht:\n\n"_ansi +
                               storeText(w.dbFile.path(), committed, ids)).c_str(),
                       TITLE, MB_ICONSTOP);
            return CardStored::Failed;
        }
        if (append) w.currentRecord = at;
        return CardStored::Saved;
    }
}

}  // namespace

void TMyWindow::CMCardDetails() {
    if (!dbFile.isOpen() || isNew == 1 || currentRecord < 1) {
        MessageBeep(0);
        return;
    }
    AddressRecord r{};
    if (dbFile.read(currentRecord, r) != RECORD_SIZE) {
        MessageBox(HWindow, "Der Datensatz kann nicht gelesen werden.", TITLE, MB_ICONSTOP);
        return;
    }
    std::string card, why;
    if (const int err = cards::keptCard(dbFile, currentRecord, r, card, why); err != 0) {
        MessageBox(HWindow, ansiFromUtf8("Die Karte kann nicht gelesen werden:\n\n" + why).c_str(), TITLE, MB_ICONSTOP);
        return;
    }
    if (card.empty()) card = cards::cardOfRecord(r);
    // A kept text that is no card is not written over by an edit.
    if (cards::CardFields fields; !cards::readCard(card, fields)) {
        MessageBox(HWindow, ansiFromUtf8(std::string("Die Karte kann nicht gelesen werden: ") + exchange::UNREADABLE_CARD + ".").c_str(),
                   TITLE, MB_ICONSTOP);
        return;
    }
    GetApplicationObject()->ExecDialog(new TCardDialog(this, currentRecord, r, std::move(card)));
    // The save wrote the file as another program would; the pane reads
    // the card again.
    paneStale = true;
    showFileChanges();
    showCurrentRecord();
}

TCardDialog::TCardDialog(TMyWindow* window, std::int32_t n, const AddressRecord& record, std::string card)
    : TDialog(window, DLG_CARD_DETAILS), window_(window), n_(n), record_(record), card_(std::move(card)) {
    entries = new TListBox(this, 901);
    kinds = new TListBox(this, 902);
    value = new TEdit(this, 903, 256);
    birthday = new TEdit(this, 910, 32);
    company = new TEdit(this, 911, 256);
    position = new TEdit(this, 912, 256);
    categories = new TEdit(this, 913, 256);
    note = new TEdit(this, 914, 2000);
    photo = new TStatic(this, 920, 64);
    for (int id : {ID_ADD, ID_CHANGE, ID_REMOVE, ID_PHOTO_FILE, ID_PHOTO_REMOVE}) new TButton(this, id);
    respondTo(901, &TCardDialog::entryChosen);
    respondTo(ID_ADD, &TCardDialog::add);
    respondTo(ID_CHANGE, &TCardDialog::change);
    respondTo(ID_REMOVE, &TCardDialog::remove);
    respondTo(ID_PHOTO_FILE, &TCardDialog::photoFromFile);
    respondTo(ID_PHOTO_REMOVE, &TCardDialog::photoRemoved);
    cards::readCard(card_, before_);
    after_ = before_;
}

void TCardDialog::SetupWindow() {
    TDialog::SetupWindow();
    for (const std::string& k : cards::entryKinds()) kinds->AddString(k.c_str());
    showEntries(-1);
    auto first = [&](cards::Field f) -> std::string {
        for (const cards::Entry& e : after_.entries)
            if (e.field == f) return e.value;
        return {};
    };
    birthday->SetText(typedBirthday(first(cards::Field::Birthday)).c_str());
    company->SetText(first(cards::Field::Company).c_str());
    position->SetText(first(cards::Field::Position).c_str());
    categories->SetText(first(cards::Field::Categories).c_str());
    note->SetText(first(cards::Field::Note).c_str());
    showPhoto();
}

void TCardDialog::showEntries(int selected) {
    entries->ClearList();
    listed_.clear();
    for (std::size_t i = 0; i < after_.entries.size(); ++i) {
        const cards::Entry& e = after_.entries[i];
        if (!listed(e.field)) continue;
        listed_.push_back(i);
        entries->AddString((cards::entryLabel(e) + ": " + oneLine(e.value)).c_str());
    }
    if (selected >= 0 && selected < int(listed_.size())) entries->SetSelIndex(selected);
}

void TCardDialog::showPhoto() {
    std::string text = "kein Foto";
    if (!after_.photo.empty())
        text = "Foto (" + (after_.photoType.empty() ? std::string("Bild") : exchange::upperAscii(after_.photoType)) + ", " +
               std::to_string(after_.photo.size() * 3 / 4 / 1024 + 1) + " KB)";
    else if (!after_.photoUri.empty())
        text = "Foto im Web";
    photo->SetText(text.c_str());
}

void TCardDialog::entryChosen(WORD code) {
    if (code != LBN_SELCHANGE) return;
    const int i = entries->GetSelIndex();
    if (i < 0 || i >= int(listed_.size())) return;
    const cards::Entry& e = after_.entries[listed_[std::size_t(i)]];
    const std::string label = cards::entryLabel(e);
    kinds->SetSelIndex(-1);
    for (int k = 0; k < kinds->GetCount(); ++k)
        if (kinds->GetString(k) == label) kinds->SetSelIndex(k);
    value->SetText(e.value.c_str());
}

bool TCardDialog::typedEntry(cards::Entry& e) {
    const int k = kinds->GetSelIndex();
    if (k < 0 || !cards::kindOfLabel(kinds->GetString(k), e.field, e.kind)) {
        MessageBox(HWindow, "Bitte erst die Art der Angabe wählen.", TITLE, MB_ICONINFORMATION);
        SetFocus(kinds->HWindow);
        return false;
    }
    char text[256];
    value->GetText(text, sizeof text);
    e.value = text;
    if (e.value.find_first_not_of(' ') == std::string::npos) {
        MessageBox(HWindow, "Bitte einen Wert eingeben.", TITLE, MB_ICONINFORMATION);
        SetFocus(value->HWindow);
        return false;
    }
    return true;
}

void TCardDialog::add() {
    cards::Entry e;
    if (!typedEntry(e)) return;
    after_.entries.push_back(e);
    showEntries(int(listed_.size()));
}

void TCardDialog::change() {
    const int i = entries->GetSelIndex();
    cards::Entry e;
    if (i < 0 || i >= int(listed_.size())) {
        MessageBox(HWindow, "Bitte erst eine Angabe in der Liste wählen.", TITLE, MB_ICONINFORMATION);
        return;
    }
    if (!typedEntry(e)) return;
    cards::Entry& now = after_.entries[listed_[std::size_t(i)]];
    now.field = e.field;
    now.kind = e.kind;
    now.value = e.value;
    showEntries(i);
}

void TCardDialog::remove() {
    const int i = entries->GetSelIndex();
    if (i < 0 || i >= int(listed_.size())) {
        MessageBeep(0);
        return;
    }
    after_.entries.erase(after_.entries.begin() + std::ptrdiff_t(listed_[std::size_t(i)]));
    showEntries(std::min(i, int(listed_.size()) - 2));
}

void TCardDialog::photoFromFile() {
    const std::string chosen = chooseFile(this, SD_FILEOPEN, "*.jpg");
    if (chosen.empty()) return;
    std::string base64, type, error;
    if (!ReadPictureFile(chosen.c_str(), base64, type, error)) {
        MessageBox(HWindow, error.c_str(), TITLE, MB_ICONSTOP);
        return;
    }
    after_.photo = std::move(base64);
    after_.photoType = std::move(type);
    after_.photoUri.clear();
    showPhoto();
}

void TCardDialog::photoRemoved() {
    after_.photo.clear();
    after_.photoType.clear();
    after_.photoUri.clear();
    // A photo given as an address goes with its line.
    after_.photoLine = -1;
    showPhoto();
}

bool TCardDialog::takeSingleValues() {
    TEdit* edits[] = {birthday, company, position, categories, note};
    for (std::size_t s = 0; s < std::size(SINGLE); ++s) {
        std::vector<char> buffer(2048, '\0');
        edits[s]->GetText(buffer.data(), int(buffer.size()));
        std::string typed = buffer.data();
        auto at = std::find_if(after_.entries.begin(), after_.entries.end(),
                               [&](const cards::Entry& e) { return e.field == SINGLE[s]; });
        if (SINGLE[s] == cards::Field::Birthday && !typed.empty()) {
            if (at != after_.entries.end() && typed == typedBirthday(at->value)) continue;  // as it was
            std::string v;
            if (!cards::birthdayValue(typed, v)) {
                MessageBox(HWindow, ("Der Geburtstag \"" + typed + "\" ist kein Datum (TT.MM.JJJJ).").c_str(), TITLE, MB_ICONSTOP);
                SetFocus(birthday->HWindow);
                return false;
            }
            typed = v;
        }
        if (at == after_.entries.end()) {
            if (!typed.empty()) after_.entries.push_back({SINGLE[s], "", typed, -1, {}});
        } else if (typed.empty()) {
            after_.entries.erase(at);
        } else {
            at->value = typed;
        }
    }
    return true;
}

void TCardDialog::Ok() {
    const std::vector<cards::Entry> kept = after_.entries;
    if (!takeSingleValues()) {
        after_.entries = kept;
        return;
    }
    const std::string card = cards::editedCard(card_, before_, after_);
    const AddressRecord record = projectedRecord(record_, card_, card);
    switch (storeCard(*window_, HWindow, n_, record_, record, card)) {
        case CardStored::Saved:
        case CardStored::TookTheirs: CloseWindow(IDOK); return;
        case CardStored::Failed:
        case CardStored::Back: after_.entries = kept; return;
    }
}
