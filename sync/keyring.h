// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's Secret Service (GNOME's keyring, KDE's wallet, KeePassXC)
// as a place for the synchronisation's password, through libsecret.  The
// library is loaded when first asked, never linked: a machine without it,
// or a session without a bus or a Secret Service, simply has no keyring,
// and no other program of Kartolin loads it.
//
// A password is kept under the attributes "server" (host and port of the
// account's address) and "user"; `secret-tool store --label=Kartolin
// server HOST user NAME` keeps one by hand.
#pragma once

#include <string>

#include "base/system_error.h"

namespace davsync {

// Whether there is a Secret Service to ask: a session bus, and libsecret
// loads.  Asks nothing of the service itself.
bool keyringReachable();
// The password kept for `user` on `server`; false when there is none, or
// no keyring (nothing is said then).
bool keyringLookup(const std::string& server, const std::string& user, std::string& password);
// Keeps the password for `user` on `server`; false with a German `error`
// when the keyring did not take it.
bool keyringStore(const std::string& server, const std::string& user, const std::string& password,
                  syserr::Error& error);

}  // namespace davsync
