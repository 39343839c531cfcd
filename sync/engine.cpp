// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the synchronisation.
#include "sync/engine.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "exchange/card.h"
#include "exchange/whole_card.h"
#include "base/ansi.h"
#include "base/system_error.h"
#include "sync/merge.h"
#include "sync/vcard_patch.h"

namespace davsync {

namespace {

std::string nameOf(const AddressRecord& r) {
    const std::string n = exchange::displayName(exchange::cardFromRecord(r));
    return n.empty() ? "(ohne Namen)" : n;
}

// A card's address in the book: its UID, with what an URL cannot carry
// as it stands percent-encoded.
std::string hrefFor(const AddressBook& book, const std::string& uid) {
    std::string path = book.url.substr(book.url.find('/', book.url.find("://") + 3));
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char c : uid) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    return path + ".vcf";
}

// What of the server's card a write-back could not keep, for the report.
std::string lostText(const std::vector<std::string>& lost) {
    std::string out;
    for (const std::string& l : lost) out += (out.empty() ? "; Konflikt: " : "; ") + l;
    return out;
}

std::string cardCount(std::size_t n) { return n == 1 ? "1 Karte" : std::to_string(n) + " Karten"; }

AddressRecord undeleted(AddressRecord r) {
    r.geloescht = 0;
    return r;
}

class Run {
public:
    Run(CardDavClient& client, const AddressBook& book, SyncState& state, LocalBook& local, const SyncOptions& o)
        : client_(client), book_(book), state_(state), local_(local), options_(o) {}

    SyncReport go(const Account& account);

private:
    // A write to the server and what follows from it.
    struct Put {
        std::string uid;
        CardWrite write;
        AddressRecord agreed{};   // the record the written card reads as
        SharedCard fallback;      // the state to keep when the write fails
        bool keepFallback = false;
        AddressRecord local{};    // the file's record it was made from
        std::optional<SharedCard> prior;  // the shared state it replaces
    };
    struct Delete {
        std::string uid;
        std::string href, etag;
        AddressRecord local{};
    };

    bool recogniseAppended();
    bool readServer(std::vector<FetchedCard>& fetched, std::vector<std::string>& removed);
    void decide(const std::vector<FetchedCard>& fetched, const std::vector<std::string>& removed);
    void withRemote(const std::string& uid, const LocalCard* l, const SharedCard& s, const FetchedCard& f);
    void localOnly(const std::string& uid, const LocalCard& l, const SharedCard& s);
    void removedOnServer(const std::string& uid, const LocalCard* l, const SharedCard& s);
    void writeServer();
    void advanceToken();
    void takeNotes();
    void guardDeletions();
    bool pairWithRecord(const std::string& uid, const FetchedCard& f, const AddressRecord& remote,
                        std::set<std::string>& seen);
    std::map<std::string, LocalCard>::iterator findAgain(const std::string& uid, const AddressRecord& base,
                                                         const std::set<std::string>& seen);
    void reportMarks();
    void report(const AddressRecord& r, const std::string& what) { out_.lines.push_back({nameOf(r), what}); }
    void setLocal(const std::string& uid, const AddressRecord& r);
    // The server's card that record `r` of `uid` is the projection of
    // after the run, to be kept beside it; empty when there is none.
    std::string keptCard(const std::string& uid, const AddressRecord& r) const;
    std::string uploadOf(const LocalCard& l) const;
    void say(const std::string& what) const {
        if (options_.progress) options_.progress(what);
    }
    void fail(const syserr::Error& why) {
        out_.failed = true;
        if (!out_.error) out_.error = why;
    }
    void fail(const std::string& why) { fail(syserr::Error::because(why)); }

    CardDavClient& client_;
    const AddressBook& book_;
    SyncState& state_;
    LocalBook& local_;
    const SyncOptions& options_;
    SyncReport out_;

    std::map<std::string, LocalCard> local_by_uid_;
    std::map<std::string, SharedCard> shared_;
    std::map<std::string, std::string> uid_of_href_;
    std::string token_;
    std::string known_;  // the token the run began with
    std::map<std::string, SentCard> sent_;  // what a cut-short run wrote to the server
    std::set<std::string> passedOver_;      // hrefs of cards the server has but the run could not read
    bool holdToken_ = false;

    std::map<std::string, AddressRecord> local_changed_;
    std::vector<LocalCard> local_added_;
    std::map<std::string, SharedCard> shared_put_;
    std::set<std::string> shared_removed_;
    std::vector<Put> puts_;
    std::vector<Delete> deletes_;
    std::vector<LocalCard> marked_;  // records to be marked deleted, not yet reported
    std::size_t serverGone_ = 0;     // cards of the state the server no longer has
    bool paired_ = false;            // a record and a card were found to be one
};

// A record new to the server goes up as its whole kept card, where it has
// one, else as the card of its fields; in the server's version, with its UID.
std::string Run::uploadOf(const LocalCard& l) const {
    if (!l.card.empty()) {
        std::string out;
        bool converted = false;
        {
            exchange::TextWriter w(out);
            converted = exchange::convertCard(w, l.card, book_.version, l.uid);
        }
        if (converted) return out;
    }
    return newVCard(l.record, l.uid, book_.version);
}

std::string Run::keptCard(const std::string& uid, const AddressRecord& r) const {
    const auto s = shared_put_.find(uid);
    if (s == shared_put_.end() || shared_removed_.count(uid) || s->second.serverCard.empty()) return {};
    return sameFields(recordOfVCard(s->second.serverCard), r) ? s->second.serverCard : std::string();
}

void Run::setLocal(const std::string& uid, const AddressRecord& r) {
    const auto it = local_by_uid_.find(uid);
    if (it != local_by_uid_.end() && sameFields(it->second.record, r) && it->second.record.geloescht == r.geloescht)
        return;
    local_changed_[uid] = r;
}

bool Run::readServer(std::vector<FetchedCard>& fetched, std::vector<std::string>& removed) {
    syserr::Error error;
    std::vector<CardRef> changed;
    const std::string known = known_ = state_.token();
    bool listed = false;
    if (book_.syncReport) {
        Changes c;
        CardDavClient::Outcome o = client_.changesSince(book_, known, c, error);
        if (o == CardDavClient::Outcome::TokenRefused) {
            o = client_.changesSince(book_, "", c, error);
            listed = true;
        }
        if (o != CardDavClient::Outcome::Ok) {
            fail(error);
            return false;
        }
        changed = c.changed;
        removed = c.removed;
        token_ = c.token;
        listed = listed || known.empty();
    } else {
        if (!client_.listCards(book_, changed, error)) {
            fail(error);
            return false;
        }
        listed = true;
    }
    if (listed) {
        // A full listing: what the state knows and the server no longer
        // lists is gone from it.
        std::set<std::string> present;
        for (const CardRef& r : changed) present.insert(r.href);
        for (const auto& [href, uid] : uid_of_href_)
            if (!present.count(href)) removed.push_back(href);
    }
    // Cards whose ETag the state knows are as the last run left them (the
    // run's own writes come back so).
    std::vector<std::string> hrefs;
    for (const CardRef& r : changed) {
        const auto it = uid_of_href_.find(r.href);
        if (it != uid_of_href_.end() && shared_[it->second].etag == r.etag && !r.etag.empty()) continue;
        hrefs.push_back(r.href);
    }
    if (hrefs.empty()) return true;
    say(cardCount(hrefs.size()) + (hrefs.size() == 1 ? " wird" : " werden") + " vom Server geholt …");
    const auto fetchedSoFar = [&](std::size_t n) {
        if (hrefs.size() > options_.batch) say(std::to_string(n) + " von " + cardCount(hrefs.size()) + " geholt");
    };
    if (!client_.fetch(book_, hrefs, fetched, error, options_.batch, fetchedSoFar)) {
        fail(error);
        return false;
    }
    // A card too large to read stays as it is on both sides; the token
    // the run began with is kept, so that each run tries it again.
    for (const std::string& href : client_.oversized()) {
        passedOver_.insert(href);
        holdToken_ = true;
    }
    return true;
}

void Run::takeNotes() {
    for (const std::string& note : client_.takeNotes()) out_.lines.push_back({"Server", note});
}

void Run::withRemote(const std::string& uid, const LocalCard* l, const SharedCard& shared, const FetchedCard& f) {
    const AddressRecord remote = recordOfVCard(f.vcard);
    // The server holds what a cut-short run wrote there: what of it came
    // from the file is agreed.
    SharedCard s = shared;
    if (const auto it = sent_.find(uid); it != sent_.end() && sameFields(it->second.written, remote))
        s.base = baseAfterWrite(s.base, it->second.from, it->second.written);
    SharedCard now{uid, f.href, f.etag, remote, f.vcard};
    if (l == nullptr || isDeleted(l->record)) {
        // Deleted here, changed there: the card stays, with the server's
        // changes, on both sides.
        if (l == nullptr) local_added_.push_back({uid, undeleted(remote)});
        else setLocal(uid, undeleted(remote));
        shared_put_[uid] = now;
        report(remote, "wiederhergestellt (hier gelöscht, auf dem Server geändert)");
        return;
    }
    const MergeResult m = mergeRecords(s.base, l->record, remote);
    AddressRecord merged = m.merged;
    merged.geloescht = l->record.geloescht;
    std::string what;
    for (const FieldConflict& c : m.conflicts)
        what += (what.empty() ? "Konflikt: " : "; ") + c.field + " hier \"" + c.kept + "\", auf dem Server \"" +
                c.other + "\"";
    if (m.second) what += m.conflicts.empty() ? "" : " (als zweite Karte auf beiden Seiten)";
    if (m.serverChanges) {
        Put p;
        p.uid = uid;
        std::string error;
        std::vector<std::string> lost;
        if (!patchVCard(f.vcard, merged, p.write.vcard, p.agreed, error, &lost)) {
            fail(nameOf(merged) + ": " + error);
            return;
        }
        for (const std::string& l : lost) what += (what.empty() ? "Konflikt: " : "; ") + l;
        p.write.href = f.href;
        p.write.ifMatch = f.etag;
        p.fallback = now;
        p.keepFallback = true;
        p.local = l->record;
        p.prior = s;
        puts_.push_back(p);
        setLocal(uid, p.agreed);
        if (what.empty()) what = m.fileChanges ? "zusammengeführt" : "hochgeladen";
    } else {
        shared_put_[uid] = now;
        setLocal(uid, merged);
        if (what.empty() && m.fileChanges) what = "geholt";
    }
    if (m.second) {
        const std::string uid2 = local_.newUid();
        Put p;
        p.uid = uid2;
        p.write = {hrefFor(book_, uid2), newVCard(*m.second, uid2, book_.version), ""};
        p.agreed = recordOfVCard(p.write.vcard);
        p.local = *m.second;
        puts_.push_back(p);
        local_added_.push_back({uid2, *m.second});
    }
    if (!what.empty()) report(merged, what);
}

// The e-mail addresses a record's remark shows.
std::set<std::string> mailsOf(const AddressRecord& r) {
    std::set<std::string> out;
    for (const exchange::Labelled& l : exchange::cardFromRecord(r).labelled)
        if (l.property == "EMAIL" && !l.value.empty()) out.insert(l.value);
    return out;
}

// Two records of one person: the same name, and the same number, street
// or e-mail address.
bool nearlyEqual(const AddressRecord& a, const AddressRecord& b) {
    const auto sameText = [](const auto& x, const auto& y) {
        return fieldText(x) == fieldText(y) && !fieldText(x).empty();
    };
    if (fieldText(a.name) != fieldText(b.name) || fieldText(a.vorname) != fieldText(b.vorname) ||
        (fieldText(a.name).empty() && fieldText(a.vorname).empty()))
        return false;
    if (sameText(a.telefon, b.telefon) || sameText(a.strasse, b.strasse)) return true;
    const std::set<std::string> ma = mailsOf(a);
    for (const std::string& m : mailsOf(b))
        if (ma.count(m)) return true;
    return false;
}

// The base of a merge of two records nobody has agreed on: a value both
// hold, else nothing, so that a value only one side has is taken by the
// other and two different values are a conflict.
AddressRecord commonBase(const AddressRecord& a, const AddressRecord& b) {
    AddressRecord base{};
    const auto take = [](auto& to, const auto& x, const auto& y) {
        if (fieldText(x) == fieldText(y)) std::memcpy(to, x, sizeof to);
    };
    take(base.anrede, a.anrede, b.anrede);
    take(base.name, a.name, b.name);
    take(base.vorname, a.vorname, b.vorname);
    take(base.strasse, a.strasse, b.strasse);
    take(base.land, a.land, b.land);
    take(base.plz, a.plz, b.plz);
    take(base.ort, a.ort, b.ort);
    take(base.telefon, a.telefon, b.telefon);
    take(base.bemerkung, a.bemerkung, b.bemerkung);
    return base;
}

// A card new to the state and a record the book does not know (the first
// run, a copy of the file without its side files, an identity store lost,
// a book filled from an export of the file) that hold the same are one
// card: the record takes the card's UID, and nothing is uploaded or
// appended.  One of the same person (nearlyEqual) is paired too and
// merged field by field.  An equal record is preferred to a near one.
bool Run::pairWithRecord(const std::string& uid, const FetchedCard& f, const AddressRecord& remote,
                         std::set<std::string>& seen) {
    std::string match;
    bool equal = false;
    for (const auto& [luid, l] : local_by_uid_) {
        if (shared_.count(luid) || seen.count(luid) || isDeleted(l.record)) continue;
        if (sameFields(l.record, remote)) {
            match = luid;
            equal = true;
            break;
        }
        if (match.empty() && nearlyEqual(l.record, remote)) match = luid;
    }
    if (match.empty()) return false;
    if (!options_.dryRun) {
        if (const int e = local_.adopt(match, uid); e != 0) {
            fail(std::string("Die Adressdatei kann nicht gelesen werden: ") + syserr::text(e));
            return true;
        }
    }
    LocalCard l = local_by_uid_[match];
    local_by_uid_.erase(match);
    l.uid = uid;
    local_by_uid_[uid] = l;
    seen.insert(uid);
    paired_ = true;
    if (equal) {
        shared_put_[uid] = {uid, f.href, f.etag, remote, f.vcard};
        report(remote, "gepaart (auf beiden Seiten gleich)");
        return true;
    }
    report(remote, "gepaart (dieselbe Person auf beiden Seiten)");
    withRemote(uid, &local_by_uid_[uid], {uid, f.href, f.etag, commonBase(l.record, remote), f.vcard}, f);
    return true;
}

// A card both sides agreed on whose record the file no longer knows by its
// UID, and a record the book does not know that holds what was agreed: an
// older copy of the file put back, its identity store lost or taken from
// another copy.  The record is that card again (and takes its UID).
std::map<std::string, LocalCard>::iterator Run::findAgain(const std::string& uid, const AddressRecord& base,
                                                          const std::set<std::string>& seen) {
    for (auto it = local_by_uid_.begin(); it != local_by_uid_.end(); ++it) {
        if (shared_.count(it->first) || seen.count(it->first) || isDeleted(it->second.record) ||
            !sameFields(it->second.record, base))
            continue;
        if (!options_.dryRun) {
            if (const int e = local_.adopt(it->first, uid); e != 0) {
                fail(std::string("Die Adressdatei kann nicht gelesen werden: ") + syserr::text(e));
                return local_by_uid_.end();
            }
        }
        LocalCard c = it->second;
        c.uid = uid;
        local_by_uid_.erase(it);
        paired_ = true;
        return local_by_uid_.emplace(uid, c).first;
    }
    return local_by_uid_.end();
}

void Run::localOnly(const std::string& uid, const LocalCard& l, const SharedCard& s) {
    if (isDeleted(l.record)) {
        deletes_.push_back({uid, s.href, s.etag, l.record});
        return;
    }
    if (sameFields(l.record, s.base)) return;
    Put p;
    p.uid = uid;
    std::string error;
    std::vector<std::string> lost;
    if (!patchVCard(s.serverCard, l.record, p.write.vcard, p.agreed, error, &lost)) {
        fail(nameOf(l.record) + ": " + error);
        return;
    }
    p.write.href = s.href;
    p.write.ifMatch = s.etag;
    p.local = l.record;
    p.prior = s;
    puts_.push_back(p);
    setLocal(uid, p.agreed);
    report(l.record, "hochgeladen" + lostText(lost));
}

void Run::removedOnServer(const std::string& uid, const LocalCard* l, const SharedCard& s) {
    if (l == nullptr || isDeleted(l->record)) {
        shared_removed_.insert(uid);
        return;
    }
    if (sameFields(l->record, s.base)) {
        AddressRecord r = l->record;
        r.geloescht = 1;
        setLocal(uid, r);
        shared_removed_.insert(uid);
        marked_.push_back({uid, r});
        return;
    }
    // Changed here, deleted there: the card goes up again, as it is here.
    Put p;
    p.uid = uid;
    std::string error;
    std::vector<std::string> lost;
    if (!patchVCard(s.serverCard, l->record, p.write.vcard, p.agreed, error, &lost)) {
        fail(nameOf(l->record) + ": " + error);
        return;
    }
    p.write.href = s.href;
    p.local = l->record;
    puts_.push_back(p);
    setLocal(uid, p.agreed);
    report(l->record, "wieder hochgeladen (auf dem Server gelöscht, hier geändert)" + lostText(lost));
}

void Run::decide(const std::vector<FetchedCard>& fetched, const std::vector<std::string>& removed) {
    std::set<std::string> seen;
    for (const std::string& href : passedOver_)
        if (const auto it = uid_of_href_.find(href); it != uid_of_href_.end()) seen.insert(it->second);
    for (const FetchedCard& f : fetched) {
        std::string uid;
        if (const auto it = uid_of_href_.find(f.href); it != uid_of_href_.end()) uid = it->second;
        if (uid.empty()) {
            // A card new to this file; or one a run that was cut short
            // already uploaded or fetched (it has the UID of a record here).
            uid = uidOfVCard(f.vcard);
            if (uid.empty() || shared_.count(uid)) uid = f.href;
            const auto l = local_by_uid_.find(uid);
            if (l == local_by_uid_.end()) {
                const AddressRecord r = undeleted(recordOfVCard(f.vcard));
                if (pairWithRecord(uid, f, r, seen)) continue;
                local_added_.push_back({uid, r});
                shared_put_[uid] = {uid, f.href, f.etag, r, f.vcard};
                report(r, "geholt (neu)");
                seen.insert(uid);
                continue;
            }
            seen.insert(uid);
            withRemote(uid, &l->second, {uid, f.href, f.etag, l->second.record, f.vcard}, f);
            continue;
        }
        seen.insert(uid);
        const auto l = local_by_uid_.find(uid);
        withRemote(uid, l == local_by_uid_.end() ? nullptr : &l->second, shared_[uid], f);
    }
    for (const std::string& href : removed) {
        const auto it = uid_of_href_.find(href);
        if (it == uid_of_href_.end() || seen.count(it->second)) continue;
        seen.insert(it->second);
        ++serverGone_;
        const auto l = local_by_uid_.find(it->second);
        removedOnServer(it->second, l == local_by_uid_.end() ? nullptr : &l->second, shared_[it->second]);
    }
    for (const auto& [uid, s] : shared_) {
        if (seen.count(uid)) continue;
        seen.insert(uid);
        auto l = local_by_uid_.find(uid);
        if (l == local_by_uid_.end()) l = findAgain(uid, s.base, seen);
        if (l == local_by_uid_.end()) {
            // Purged here: deleted there.
            deletes_.push_back({uid, s.href, s.etag, s.base});
            continue;
        }
        localOnly(uid, l->second, s);
    }
    for (const auto& [uid, l] : local_by_uid_) {
        if (seen.count(uid) || isDeleted(l.record)) continue;
        Put p;
        p.uid = uid;
        p.write = {hrefFor(book_, uid), uploadOf(l), ""};
        p.agreed = recordOfVCard(p.write.vcard);
        p.local = l.record;
        puts_.push_back(p);
        setLocal(uid, p.agreed);
        report(l.record, "hochgeladen (neu)");
    }
}

void Run::writeServer() {
    // Up to three rounds: a card that changed meanwhile (412) is fetched,
    // merged anew and written again.
    for (int round = 0; round < 3 && !puts_.empty(); ++round) {
        std::vector<CardWrite> writes;
        std::vector<SentCard> sending;
        for (const Put& p : puts_) {
            writes.push_back(p.write);
            sending.push_back({p.uid, p.agreed, p.local});
        }
        say(cardCount(writes.size()) + (writes.size() == 1 ? " wird" : " werden") + " auf den Server geschrieben …");
        if (const int e = state_.sending(sending); e != 0) {
            fail(std::string("Der Stand des Abgleichs kann nicht gespeichert werden: ") + syserr::text(e));
            return;
        }
        // In parts, so that the progress can say how far the writes are.
        std::vector<WriteResult> results;
        for (std::size_t start = 0; start < writes.size(); start += options_.batch) {
            const std::vector<CardWrite> part(writes.begin() + static_cast<std::ptrdiff_t>(start),
                                              writes.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(writes.size(), start + options_.batch)));
            for (WriteResult& w : client_.put(book_, part, options_.parallel)) results.push_back(std::move(w));
            if (writes.size() > options_.batch)
                say(std::to_string(results.size()) + " von " + cardCount(writes.size()) + " geschrieben");
        }
        std::vector<Put> again;
        std::swap(again, puts_);
        std::vector<std::string> refetch;
        std::vector<Put> changedMeanwhile;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const Put& p = again[i];
            const WriteResult& r = results[i];
            if (r.error.empty()) {
                shared_put_[p.uid] = {p.uid, p.write.href, r.etag, p.agreed, p.write.vcard};
                out_.wrote = true;
                continue;
            }
            if (r.status == 412 && round < 2) {
                refetch.push_back(p.write.href);
                changedMeanwhile.push_back(p);
                continue;
            }
            fail(nameOf(p.local) + ": " + r.error);
            out_.lines.push_back({nameOf(p.local), "Fehler: " + r.error});
            // The file keeps what the merge gave it; the state what the
            // server has, so that the next run writes it again.
            if (p.keepFallback) shared_put_[p.uid] = p.fallback;
        }
        if (refetch.empty()) break;
        std::vector<FetchedCard> fetched;
        syserr::Error error;
        if (!client_.fetch(book_, refetch, fetched, error, options_.batch)) {
            fail(error);
            return;
        }
        for (const Put& p : changedMeanwhile) {
            const FetchedCard* f = nullptr;
            for (const FetchedCard& x : fetched)
                if (x.href == p.write.href) f = &x;
            const LocalCard l{p.uid, p.local};
            const SharedCard base = p.prior ? *p.prior : SharedCard{p.uid, p.write.href, "", p.local, ""};
            if (f == nullptr) {
                // Gone again before it could be fetched: a new card is
                // written again as new, a changed one as changed here and
                // deleted there.
                if (p.write.ifMatch.empty()) puts_.push_back(p);
                else removedOnServer(p.uid, &l, base);
                continue;
            }
            withRemote(p.uid, &l, base, *f);
        }
    }
    for (const Delete& d : deletes_) {
        const WriteResult r = client_.remove(book_, d.href, d.etag);
        if (r.error.empty() || r.status == 404) {
            shared_removed_.insert(d.uid);
            out_.wrote = out_.wrote || r.error.empty();
            report(d.local, "auf dem Server gelöscht");
        } else if (r.status == 412) {
            // Deleted here, changed there: the next run brings it back
            // with the server's changes (its ETag no longer matches).
            report(d.local, "nicht gelöscht: auf dem Server inzwischen geändert (kommt beim nächsten Abgleich zurück)");
        } else {
            fail(nameOf(d.local) + ": " + r.error);
            report(d.local, "Fehler: " + r.error);
        }
    }
}

std::string countOf(std::size_t part, std::size_t whole) {
    return std::to_string(part) + " von " + cardCount(whole);
}

// Many deletions at once are more often a mistake than a wish: an old copy
// of the file put back, a book recreated empty at the same address.  Such
// deletions wait for the user's word (allowDeletions); everything else the
// run does.  The shared state of the held cards stays, and so does the
// token, so that the next run finds the same and asks again.
void Run::guardDeletions() {
    std::size_t localCards = 0;
    for (const auto& [uid, l] : local_by_uid_) localCards += !isDeleted(l.record);
    const std::size_t serverCards = shared_.size();
    const bool fileEmptied = serverCards > 0 && localCards == 0;
    const bool bookEmptied = serverCards > 0 && serverGone_ == serverCards;
    const auto tooMany = [](std::size_t n, std::size_t whole) { return n > 5 && n * 4 > whole; };
    if (!options_.allowDeletions && !deletes_.empty() && (fileEmptied || tooMany(deletes_.size(), serverCards))) {
        out_.held.push_back(countOf(deletes_.size(), serverCards) +
                            (deletes_.size() == 1 ? " würde" : " würden") + " auf dem Server gelöscht: " +
                            (fileEmptied ? "die Adressdatei ist leer" : "die Adressdatei hat sie nicht mehr") +
                            " (eine ältere Kopie?). Nichts wurde gelöscht; mit --allow-deletions zulassen.");
        deletes_.clear();
    }
    if (!options_.allowDeletions && !marked_.empty() && (bookEmptied || tooMany(marked_.size(), localCards))) {
        out_.held.push_back(countOf(marked_.size(), localCards) +
                            (marked_.size() == 1 ? " würde" : " würden") +
                            " in der Adressdatei als gelöscht markiert: " +
                            (bookEmptied ? "das Adressbuch auf dem Server ist leer" : "der Server hat sie nicht mehr") +
                            ". Nichts wurde markiert; mit --allow-deletions zulassen.");
        for (const LocalCard& m : marked_) {
            local_changed_.erase(m.uid);
            shared_removed_.erase(m.uid);
        }
        marked_.clear();
        holdToken_ = true;
    }
    if (options_.dryRun)
        for (const Delete& d : deletes_) report(d.local, "auf dem Server gelöscht");
    reportMarks();
}

void Run::reportMarks() {
    for (const LocalCard& m : marked_) report(m.record, "gelöscht (auf dem Server gelöscht)");
    marked_.clear();
}

// The token to keep for the next run.  The one the run began with does not
// do: a card this run uploaded and another client deleted right after is
// in no report since that token (it was not there then).  So the server is
// asked what changed since, and when that is only this run's own writes,
// its new token is kept; when another client wrote meanwhile, none is, and
// the next run lists every card.
void Run::advanceToken() {
    if (!book_.syncReport || token_.empty() || (shared_put_.empty() && shared_removed_.empty())) return;
    Changes c;
    syserr::Error error;
    if (client_.changesSince(book_, token_, c, error) != CardDavClient::Outcome::Ok) {
        token_.clear();
        return;
    }
    std::map<std::string, std::string> written;  // href → ETag
    for (const auto& [uid, s] : shared_put_) written[s.href] = s.etag;
    std::set<std::string> deleted;
    for (const std::string& uid : shared_removed_)
        if (const auto it = shared_.find(uid); it != shared_.end()) deleted.insert(it->second.href);
    bool foreign = false;
    for (const CardRef& r : c.changed) {
        const auto it = written.find(r.href);
        foreign = foreign || it == written.end() || it->second.empty() || it->second != r.etag;
    }
    for (const std::string& href : c.removed) foreign = foreign || !deleted.count(href);
    token_ = foreign ? std::string() : c.token;
}

// Records a cut-short run appended to the file but could not give their
// UIDs: the file's opening gave them new ones, which would make them new
// cards here (and their server cards new ones there).  They are known by
// their bytes, which no one has changed since, and take the UIDs back.
bool Run::recogniseAppended() {
    for (const LocalCard& e : state_.expected()) {
        if (local_by_uid_.count(e.uid)) continue;
        for (auto it = local_by_uid_.begin(); it != local_by_uid_.end(); ++it) {
            if (shared_.count(it->first) ||
                std::memcmp(&it->second.record, &e.record, sizeof e.record) != 0)
                continue;
            if (const int err = local_.adopt(it->first, e.uid); err != 0) {
                fail(std::string("Die Adressdatei kann nicht gelesen werden: ") + syserr::text(err));
                return false;
            }
            LocalCard c = it->second;
            c.uid = e.uid;
            local_by_uid_.erase(it);
            local_by_uid_[c.uid] = c;
            break;
        }
    }
    return true;
}

SyncReport Run::go(const Account& account) {
    std::vector<LocalCard> cards;
    if (const int e = local_.cards(cards); e != 0) {
        fail(std::string("Die Adressdatei kann nicht gelesen werden: ") + syserr::text(e));
        return out_;
    }
    for (const LocalCard& c : cards) local_by_uid_[c.uid] = c;
    for (const SharedCard& s : state_.cards()) {
        shared_[s.uid] = s;
        uid_of_href_[s.href] = s.uid;
    }
    for (const SentCard& c : state_.sent()) sent_[c.uid] = c;
    if (!recogniseAppended()) return out_;
    std::vector<FetchedCard> fetched;
    std::vector<std::string> removed;
    say("Die Änderungen auf dem Server werden gelesen …");
    const bool read = readServer(fetched, removed);
    takeNotes();
    if (!read) return out_;
    decide(fetched, removed);
    guardDeletions();
    out_.changed = paired_ || !puts_.empty() || !deletes_.empty() || !local_changed_.empty() || !local_added_.empty();
    if (options_.dryRun || out_.failed) return out_;

    writeServer();
    takeNotes();
    reportMarks();
    advanceToken();
    if (holdToken_) token_ = known_;

    std::vector<LocalCard> changed;
    for (const auto& [uid, r] : local_changed_) changed.push_back({uid, r, keptCard(uid, r)});
    for (LocalCard& a : local_added_) a.card = keptCard(a.uid, a.record);
    const std::size_t recordChanges = changed.size();
    // A record the run leaves as it is takes the card the server and it
    // now agree on.
    for (const auto& [uid, s] : shared_put_) {
        if (local_changed_.count(uid) || shared_removed_.count(uid)) continue;
        if (const auto l = local_by_uid_.find(uid); l != local_by_uid_.end())
            if (std::string card = keptCard(uid, l->second.record); !card.empty())
                changed.push_back({uid, l->second.record, std::move(card)});
    }
    if (!local_added_.empty()) {
        if (const int e = state_.expect(local_added_); e != 0) {
            fail(std::string("Der Stand des Abgleichs kann nicht gespeichert werden: ") + syserr::text(e));
            return out_;
        }
    }
    if (!changed.empty() || !local_added_.empty()) {
        say(cardCount(changed.size() + local_added_.size()) + " in der Adressdatei …");
        std::vector<std::string> skipped;
        if (const int e = local_.apply(changed, local_added_, skipped); e != 0) {
            fail(std::string("Die Adressdatei kann nicht geschrieben werden: ") + syserr::text(e));
            return out_;
        }
        std::erase_if(skipped, [&](const std::string& uid) { return !local_changed_.count(uid); });
        out_.wrote = out_.wrote || skipped.size() < recordChanges + local_added_.size();
        // Changed meanwhile in the file: its shared state stays as it was,
        // so that the next run merges the three versions again.
        for (const std::string& uid : skipped) {
            shared_put_.erase(uid);
            shared_removed_.erase(uid);
            const auto it = local_changed_.find(uid);
            out_.lines.push_back({it == local_changed_.end() ? uid : nameOf(it->second),
                                  "in der Datei inzwischen geändert: beim nächsten Abgleich"});
        }
    }
    std::vector<SharedCard> put;
    for (const auto& [uid, s] : shared_put_)
        if (!shared_removed_.count(uid)) put.push_back(s);
    const std::vector<std::string> gone(shared_removed_.begin(), shared_removed_.end());
    // After a failure the old token stays, so that the next run is told
    // again of every change the server made.
    if (const int e = state_.commit(account, out_.failed ? known_ : token_, put, gone); e != 0)
        fail(std::string("Der Stand des Abgleichs kann nicht gespeichert werden: ") + syserr::text(e));
    return out_;
}

}  // namespace

SyncReport synchronise(CardDavClient& client, const AddressBook& book, const Account& account, SyncState& state,
                       LocalBook& local, const SyncOptions& options) {
    Run run(client, book, state, local, options);
    return run.go(account);
}

}  // namespace davsync
