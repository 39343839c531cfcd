#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a terminal of its own (a pseudo-terminal, its
# controlling one) and answers its questions as a user types: each answer
# only once the question is on the screen, since a program that turns the
# echo off throws away what was typed before.  Passes the command's exit
# status on; what the terminal showed goes to standard output.
#
#   on_terminal.py QUESTION ANSWER [QUESTION ANSWER ...] -- COMMAND [ARG ...]
import os
import pty
import select
import sys
import time

split = sys.argv.index("--")
talk = sys.argv[1:split]
command = sys.argv[split + 1:]
pairs = list(zip(talk[0::2], talk[1::2]))

pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

seen = b""
shown = b""
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 1)
    if not ready:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    shown += chunk
    if pairs and pairs[0][0].encode() in seen:
        seen = seen[seen.index(pairs[0][0].encode()) + len(pairs[0][0].encode()):]
        os.write(fd, pairs[0][1].encode() + b"\n")
        pairs.pop(0)
sys.stdout.write(shown.decode(errors="replace"))
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 125)
