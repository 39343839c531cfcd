// SPDX-License-Identifier: GPL-3.0-or-later
// A CardDAV client (RFC 6352) on the session of sync/http.h: finding the
// address books (RFC 6764), asking what changed (the sync report of RFC
// 6578, else the ETags), fetching cards in batches, writing and deleting
// them under their ETags.  Every call returns what the server said; a 412
// (the card changed meanwhile) is the caller's to resolve.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/system_error.h"
#include "exchange/vcard.h"
#include "sync/dav_xml.h"
#include "sync/http.h"

namespace davsync {

struct AddressBook {
    std::string url;          // absolute, ends in "/"
    std::string name;         // the display name, else the last path segment
    bool syncReport = false;  // the server offers sync-collection
    std::string ctag;         // getctag, where the server keeps one
    std::string syncToken;    // the collection's current token
    // The version new cards are written in: 3.0 unless the server takes
    // only 4.0.
    exchange::VCardVersion version = exchange::VCardVersion::V3;
};

struct CardRef {
    std::string href;  // as the server writes it (a path)
    std::string etag;
};

struct FetchedCard {
    std::string href;
    std::string etag;
    std::string vcard;
};

struct Changes {
    std::vector<CardRef> changed;      // new or changed since the token
    std::vector<std::string> removed;  // hrefs gone since the token
    std::string token;                 // the token to ask with next time
};

struct CardWrite {
    std::string href;
    std::string vcard;
    std::string ifMatch;  // the ETag it replaces; empty: a new card (If-None-Match: *)
};

struct WriteResult {
    long status = 0;    // 201/204 written; 412 changed or present meanwhile; 0 no answer
    std::string etag;   // the new ETag where the server told it
    std::string error;  // German; empty when written
};

class CardDavClient {
public:
    explicit CardDavClient(HttpSession& http) : http_(http) {}

    // The address books reached from `url`: the collection itself when it
    // is one, else through /.well-known/carddav, the current user's
    // principal and its address-book home.  False with a German `error`.
    bool discover(const std::string& url, std::vector<AddressBook>& books, syserr::Error& error);
    // The address-book home the last discover() came to, where it found no
    // address book in it; else empty.
    const std::string& emptyHome() const { return emptyHome_; }
    // Makes an address book named `name` in the home (an extended MKCOL,
    // RFC 5689) and reads its properties into `book`.  False with a German
    // `error`.
    bool createBook(const std::string& home, const std::string& name, AddressBook& book, syserr::Error& error);
    // Reads the collection's properties (name, token, ctag, versions) anew.
    bool refresh(AddressBook& book, syserr::Error& error);

    // Every card's href and ETag (PROPFIND, depth 1).
    bool listCards(const AddressBook& book, std::vector<CardRef>& cards, syserr::Error& error);

    enum class Outcome { Ok, TokenRefused, Failed };
    // What changed since `token` (empty: everything).  TokenRefused when the
    // server no longer knows the token: then the caller lists all cards.
    Outcome changesSince(const AddressBook& book, const std::string& token, Changes& changes,
                         syserr::Error& error);

    // The cards behind `hrefs`, `batch` to a request; a card the server no
    // longer has is left out.  A batch whose answer is beyond the longest
    // answer read is asked for again in halves, so that a large card costs
    // only itself; a single card beyond it is left out, noted and listed in
    // oversized().
    // `done`, where given, is told after each batch how many of the hrefs
    // have been asked for.
    bool fetch(const AddressBook& book, const std::vector<std::string>& hrefs, std::vector<FetchedCard>& cards,
               syserr::Error& error, std::size_t batch = 100,
               const std::function<void(std::size_t)>& done = nullptr);

    // Writes the cards, at most `parallel` at a time; results in order.
    std::vector<WriteResult> put(const AddressBook& book, const std::vector<CardWrite>& writes, int parallel = 8);
    // Deletes the card if it still has `etag`.
    WriteResult remove(const AddressBook& book, const std::string& href, const std::string& etag);

    // The absolute URL of an href in the book; empty when the href leads
    // out of it: to another scheme, host or port, outside the book's path
    // (a "." or ".." segment, written plainly or percent-encoded, counts as
    // leading out), or to the book itself.  Nothing is sent to such an
    // href; where the server names one, it is passed over and noted.
    static std::string urlOf(const AddressBook& book, const std::string& href);

    // What the calls since the last take passed over, in German ("…: liegt
    // außerhalb des Adressbuchs; übergangen"), one line each.
    std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }
    // The hrefs the last fetch() left out for their size.
    const std::vector<std::string>& oversized() const { return oversized_; }

private:
    // True when the href may be used; otherwise notes it.
    bool usable(const AddressBook& book, const std::string& href);
    bool fetchPart(const AddressBook& book, const std::vector<std::string>& hrefs, std::size_t first,
                   std::size_t last, std::vector<FetchedCard>& cards, syserr::Error& error);

    // PROPFIND of `props` (the <prop> element's content); `answered` is the
    // address that answered, after redirects.
    bool propfind(const std::string& url, int depth, const std::string& props, MultiStatus& out,
                  std::string& answered, syserr::Error& error);

    HttpSession& http_;
    std::vector<std::string> notes_;
    std::vector<std::string> oversized_;
    std::string emptyHome_;
};

}  // namespace davsync
