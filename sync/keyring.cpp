// SPDX-License-Identifier: GPL-3.0-or-later
// The Secret Service through libsecret, loaded on demand.
#include "sync/keyring.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/shared_library.h"

#ifdef KARTOLIN_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace davsync {

namespace {

// A session bus at all: without one, GLib would try to start a bus of its
// own (dbus-launch), which is neither quick nor wanted here.
bool sessionBus() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime != nullptr && *runtime != '\0' &&
           ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

#ifdef KARTOLIN_HAVE_LIBSECRET

// GLib's own functions are found through libsecret, which needs it.
#define SECRET_FUNCTIONS(F)                     \
    F(lookup, secret_password_lookup_sync)      \
    F(store, secret_password_store_sync)        \
    F(free, secret_password_free)               \
    F(errorFree, g_error_free)
DYNLIB_TABLE(Secret, "libsecret-1.so.0", SECRET_FUNCTIONS);

const Secret* secret() {
    static const bool bus = sessionBus();
    return bus ? dynlib::loaded<Secret>() : nullptr;
}

// Items match by their attributes alone, so that one kept by hand with
// secret-tool (which adds no schema name) is found.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "org.kartolin.Abgleich";
        x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        x.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

#endif

}  // namespace

#ifdef KARTOLIN_HAVE_LIBSECRET

bool keyringReachable() { return secret() != nullptr; }

bool keyringLookup(const std::string& server, const std::string& user, std::string& password) {
    password.clear();
    const Secret* s = secret();
    if (s == nullptr) return false;
    GError* error = nullptr;
    gchar* found = s->lookup(schema(), nullptr, &error, "server", server.c_str(), "user", user.c_str(),
                             static_cast<const char*>(nullptr));
    if (error != nullptr) s->errorFree(error);
    if (found == nullptr) return false;
    password = found;
    s->free(found);  // wipes it first
    return true;
}

bool keyringStore(const std::string& server, const std::string& user, const std::string& password,
                  syserr::Error& why) {
    const Secret* s = secret();
    if (s == nullptr) {
        why = syserr::Error::because("kein Schlüsselbund erreichbar");
        return false;
    }
    GError* error = nullptr;
    const std::string label = "Kartolin: " + user + " auf " + server;
    const bool ok = s->store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr, &error,
                             "server", server.c_str(), "user", user.c_str(), static_cast<const char*>(nullptr));
    if (error != nullptr) {
        why = syserr::Error::because(error->message != nullptr ? error->message : "unbekannter Fehler");
        s->errorFree(error);
    } else if (!ok) {
        why = syserr::Error::because("der Schlüsselbund hat es nicht angenommen");
    }
    return ok && error == nullptr;
}

#else

bool keyringReachable() { return false; }
bool keyringLookup(const std::string&, const std::string&, std::string& password) {
    password.clear();
    return false;
}
bool keyringStore(const std::string&, const std::string&, const std::string&, syserr::Error& why) {
    why = syserr::Error::because("ohne Unterstützung für den Schlüsselbund gebaut");
    return false;
}

#endif

}  // namespace davsync
