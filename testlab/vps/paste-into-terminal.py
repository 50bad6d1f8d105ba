#!/usr/bin/env python3
"""Pastes standard input into an interactive shell on a pseudo-terminal, the
way a user pastes a script into a terminal window (readline, history
expansion and the terminal's line handling all apply), then ends the shell
with "exit". Prints what the terminal showed; exits with the shell's status.

    paste-into-terminal.py COMMAND [ARGUMENT]...   (e.g. bash --norc -i)
"""
import os
import pty
import select
import sys


def main():
    text = sys.stdin.buffer.read() + b"exit\n"
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    shown = bytearray()
    while True:
        writable = [terminal] if text else []
        ready_to_read, ready_to_write, _ = select.select([terminal], writable, [], 600)
        if not ready_to_read and not ready_to_write:
            break  # nothing happens any more: the caller's time limit decides
        if ready_to_write:
            written = os.write(terminal, text[:512])
            text = text[written:]
        if ready_to_read:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the shell ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(bytes(shown))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
