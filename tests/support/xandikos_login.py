#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Xandikos behind a login: the tests' second CardDAV server.  Xandikos has
# no accounts of its own, so this serves its application with a Basic and
# a Digest check in front, against a password file of "name:password"
# lines, on 127.0.0.1 and the port given.
#
#   xandikos_login.py ROOT-DIR PORT PASSWORD-FILE USER
import base64
import hashlib
import hmac
import os
import secrets
import sys

from aiohttp import web
from xandikos.web import XandikosApp, XandikosBackend

REALM = "Kartolin test"


def read_passwords(path):
    passwords = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if ":" in line:
                name, password = line.split(":", 1)
                passwords[name] = password
    return passwords


def parse_digest(header):
    fields = {}
    for part in header.split(","):
        if "=" in part:
            key, value = part.strip().split("=", 1)
            fields[key.strip()] = value.strip().strip('"')
    return fields


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def main():
    root, port, password_file, user = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    passwords = read_passwords(password_file)
    principal = "/%s/" % user
    backend = XandikosBackend(root)
    backend._mark_as_principal(principal)
    os.makedirs(root, exist_ok=True)
    backend.create_principal(principal, create_defaults=True)
    dav = XandikosApp(backend, current_user_principal=principal)
    nonces = set()

    def authorised(request):
        header = request.headers.get("Authorization", "")
        if header.startswith("Basic "):
            try:
                name, password = base64.b64decode(header[6:]).decode("utf-8").split(":", 1)
            except Exception:
                return False
            return name in passwords and hmac.compare_digest(passwords[name], password)
        if header.startswith("Digest "):
            f = parse_digest(header[7:])
            name = f.get("username", "")
            if name not in passwords or f.get("nonce") not in nonces:
                return False
            ha1 = md5("%s:%s:%s" % (name, REALM, passwords[name]))
            ha2 = md5("%s:%s" % (request.method, f.get("uri", "")))
            if f.get("qop") == "auth":
                expected = md5(":".join([ha1, f["nonce"], f.get("nc", ""), f.get("cnonce", ""), "auth", ha2]))
            else:
                expected = md5("%s:%s:%s" % (ha1, f["nonce"], ha2))
            return hmac.compare_digest(expected, f.get("response", ""))
        return False

    async def handler(request):
        if request.path.rstrip("/") == "/.well-known/carddav":
            raise web.HTTPFound(principal)
        if not authorised(request):
            nonce = secrets.token_hex(16)
            nonces.add(nonce)
            resp = web.Response(status=401, text="login needed")
            resp.headers.add("WWW-Authenticate", 'Basic realm="%s"' % REALM)
            resp.headers.add("WWW-Authenticate",
                             'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (REALM, nonce))
            return resp
        return await dav.aiohttp_handler(request, "/")

    app = web.Application()
    app.router.add_route("*", "/{path_info:.*}", handler)
    web.run_app(app, host="127.0.0.1", port=port, print=None, access_log=None)


if __name__ == "__main__":
    main()
