#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How much of a vCard file comes back through Kartolin: each file is
imported into a new address file and exported as vCard 4.0, and the facts
of its cards (phones, e-mails, addresses, birthday, company, title,
nickname, URLs, categories, note, photo, extension properties) are
compared with the facts of the export, as a person would compare them:
ignoring encoding, parameters, order, letters written plainly (ř as r) and
the country written as a name or a code.

    tools/card_facts.py build/kartolin tests/data/phone-exports/*.vcf

With --through PROGRAM the import and the export are PROGRAM FILE, which
writes the export to its standard output (build/tests/child_whole_card:
the whole card kept beside the record, as the identity store keeps it):

    tools/card_facts.py --through build/tests/child_whole_card tests/data/phone-exports/*.vcf
"""
import base64
import os
import quopri
import re
import subprocess
import sys
import tempfile
import unicodedata

# What describes the file rather than the person.
BOOKKEEPING = {"BEGIN", "END", "VERSION", "PRODID", "REV", "UID", "FN", "LABEL", "KIND", "SOURCE", "NAME",
               "CLASS", "PROFILE", "SORT-STRING", "CLIENTPIDMAP", "X-ABUID", "X-ABLABEL", "X-ABSHOWAS",
               "X-ABADR", "X-EVOLUTION-FILE-AS", "X-MOZILLA-HTML", "X-MS-OL-DEFAULT-POSTAL-ADDRESS"}


def logical_lines(text):
    """Unfolded content lines, quoted-printable soft breaks joined."""
    out = []
    for raw in re.split(r"\r\n|\r|\n", text):
        if out and raw[:1] in (" ", "\t"):
            out[-1] += raw[1:]
        elif out and out[-1].endswith("=") and "QUOTED-PRINTABLE" in out[-1].split(":", 1)[0].upper():
            out[-1] = out[-1][:-1] + raw
        elif out and out[-1].endswith("\\") and ":" not in raw:  # a 2.1 value going on in the next line
            out[-1] = out[-1][:-1] + "\n" + raw
        elif raw.strip():
            out.append(raw)
    return out


def plain(s):
    s = unicodedata.normalize("NFKD", s)
    s = "".join(c for c in s if not unicodedata.combining(c))
    return re.sub(r"\s+", " ", s).strip().casefold()


COUNTRIES = {"de": "deutschland", "d": "deutschland", "germany": "deutschland", "pl": "polen", "fr": "frankreich",
             "f": "frankreich", "at": "osterreich", "a": "osterreich", "ch": "schweiz"}


def unescape(v):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) in "nN" else m.group(1), v)


def split_unescaped(v, sep):
    return [p for p in re.split(r"(?<!\\)" + re.escape(sep), v)]


def facts_of(text):
    cards, facts = [], None
    for line in logical_lines(text):
        head, _, value = line.partition(":")
        name, *params = head.split(";")
        name = name.split(".")[-1].strip().upper()
        params_upper = ";".join(params).upper()
        if name == "BEGIN":
            facts = []
            continue
        if name == "END":
            cards.append(facts)
            facts = None
            continue
        if facts is None or name in BOOKKEEPING:
            continue
        if "QUOTED-PRINTABLE" in params_upper:
            charset = re.search(r"CHARSET=([^;:]+)", head, re.I)
            value = quopri.decodestring(value.encode("latin-1", "replace")).decode(
                charset.group(1) if charset else "utf-8", "replace")
        if name in ("PHOTO", "LOGO", "SOUND", "KEY"):
            data = value.split(",", 1)[1] if value.startswith("data:") else value
            key = data if data.startswith("http") else base64.b64encode(
                base64.b64decode(data + "===", validate=False)).decode()
            facts.append((name, key))
        elif name == "TEL":
            facts.append((name, re.sub(r"[^0-9+]", "", value.replace("tel:", ""))))
        elif name == "N":
            # Family name, and the given and further names as one set of words.
            parts = [plain(unescape(p)) for p in split_unescaped(value, ";")] + [""] * 3
            facts.append((name, (parts[0], tuple(sorted(" ".join(parts[1:3]).split())))))
        elif name == "ADR":
            # A line break in a part is written as ", " by the record's one-line fields.
            parts = [plain(unescape(p).replace(",", " ")) for p in split_unescaped(value, ";")] + [""] * 7
            country = COUNTRIES.get(parts[6], parts[6])
            facts.append((name, tuple(p for p in parts[:6] + [country] if p)))
        elif name == "ORG":  # the company and its units, however they are separated
            facts.append((name, tuple(re.split(r"\s*[;,]\s*", plain(unescape(value.replace("\\,", ",")))))))
        elif name == "CATEGORIES":
            facts.append((name, tuple(sorted(plain(unescape(p)) for p in split_unescaped(value, ",") if p))))
        elif name in ("BDAY", "ANNIVERSARY"):
            facts.append((name, re.sub(r"[^0-9]", "", value.split("T")[0])))
        else:
            facts.append((name, plain(unescape(value))))
    return cards


def measure(kartolin, path, through):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        source = facts_of(f.read())
    if through:
        out = subprocess.run([through, path], capture_output=True, check=True).stdout
    else:
        with tempfile.TemporaryDirectory() as tmp:
            adb = os.path.join(tmp, "a.adb")
            subprocess.run([kartolin, "import", path, adb], capture_output=True, check=False)
            out = subprocess.run([kartolin, "export", adb], capture_output=True, check=True).stdout
    back = facts_of(out.decode("utf-8", "replace"))
    kept = total = 0
    lost = []
    for i, facts in enumerate(source):
        have = list(back[i]) if i < len(back) else []
        for fact in facts:
            total += 1
            # A note comes back with the lines that had no property of
            # their own behind it: it is there when the exported one begins
            # with it.
            same = [f for f in have if f == fact or (fact[0] == f[0] == "NOTE" and f[1].startswith(fact[1]))]
            if same:
                have.remove(same[0])
                kept += 1
            else:
                lost.append(fact[0])
    return kept, total, lost


def main():
    args = sys.argv[1:]
    kartolin = through = None
    if args[:1] == ["--through"]:
        through, files = args[1], args[2:]
    else:
        kartolin, files = args[0], args[1:]
    all_kept = all_total = 0
    for path in files:
        kept, total, lost = measure(kartolin, path, through)
        all_kept += kept
        all_total += total
        print(f"{os.path.basename(path)}: {kept}/{total}  verloren: {', '.join(sorted(lost))}")
    print(f"gesamt: {all_kept}/{all_total} ({100 * all_kept / max(all_total, 1):.0f} %)")


if __name__ == "__main__":
    main()
