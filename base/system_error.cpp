// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/system_error.h"

#include "base/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace syserr {

std::string text(int err) {
    switch (err) {
        case ENOENT: return "Datei nicht gefunden";
        case EACCES:
        case EPERM: return "Zugriff verweigert";
        case EISDIR: return "ist ein Verzeichnis";
        case ENOTDIR: return "ein Teil des Pfades ist kein Verzeichnis";
        case ENOSPC: return "kein Platz mehr auf dem Datenträger";
        case EDQUOT: return "Speicherkontingent erschöpft";
        case EROFS: return "das Dateisystem ist schreibgeschützt";
        case EFBIG: return "die Datei wird zu groß";
        case ENAMETOOLONG: return "der Name ist zu lang";
        case ELOOP: return "zu viele symbolische Verknüpfungen";
        case EMFILE:
        case ENFILE: return "zu viele offene Dateien";
        case ENOMEM: return "nicht genug Speicher";
        case EIO: return "Ein-/Ausgabefehler";
        case EPIPE: return "die Ausgabe wurde geschlossen";
        case EBUSY:
        case ETXTBSY: return "die Datei ist belegt";
        case EEXIST: return "die Datei gibt es schon";
        case EXDEV: return "liegt auf einem anderen Dateisystem";
        case ENXIO:
        case ENODEV: return "kein solches Gerät";
        case EAGAIN: return "vorübergehend nicht verfügbar";
        case ESTALE: return "die Verbindung zur Datei ist veraltet (Netzlaufwerk)";
        case EINTR: return "unterbrochen";
        case EINVAL: return "ungültiges Argument";
        case ENOEXEC: return "kein ausführbares Programm";
        case E2BIG: return "zu viele Argumente";
        case EOVERFLOW: return "die Datei ist zu groß";
        case ECONNREFUSED: return "Verbindung abgelehnt";
        case ETIMEDOUT: return "Zeitüberschreitung";
        case EBADF: return "ungültiger Dateideskriptor";
        default: return "Systemfehler " + std::to_string(err);
    }
}

std::string Error::message() const {
    if (!*this && operation.empty() && path.empty()) return {};
    const std::string why = reason.empty() ? text(err) : reason;
    if (path.empty()) return operation.empty() ? why : operation + " (" + why + ")";
    if (operation.empty()) return shown(path) + ": " + why;
    return shown(path) + ": " + operation + " (" + why + ")";
}

namespace {

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is none (a stray
// or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // C1 controls are control characters too.
    if (cp >= 0x80 && cp < 0xA0) return 0;
    return n;
}

}  // namespace

std::string shown(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = utf8Length(s, i);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {
unsigned closedAtStart = 0;  // one bit per standard descriptor
}  // namespace

bool wasClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && (closedAtStart >> fd & 1u) != 0; }

bool makeStandardDescriptorsSafe() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart |= 1u << fd;
        // The lowest free descriptor is the closed one.
        const int got = ::open("/dev/null", O_RDWR);
        if (got < 0) return false;
        if (got != fd) {
            const fileops::Fd unexpected(got);
            return false;
        }
    }
    return true;
}

}  // namespace syserr
