#!/usr/bin/env python3
"""Pastes standard input into an interactive shell on a pseudo-terminal, the
way a user pastes a script into a terminal window (readline, history
expansion and the terminal's line handling all apply), then ends the shell
with "exit". Prints what the terminal showed; exits with the shell's status.

    paste-into-terminal.py COMMAND [ARGUMENT]...   (e.g. bash --norc -i)

The text goes in a line at a time, each when the shell shows its prompt for
it: input that reaches the terminal before the shell reads it (while the
shell starts, or runs a command) waits in the kernel's line buffer, which
holds 4095 bytes and, once full, garbles what follows. The shell's prompts
(PS1, PS2) are set to a mark readline never echoes, so the tool tells them
from pasted text; the terminal is wide enough that readline never scrolls a
line and draws a prompt again.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios

PROMPT = b"\x1e"  # readline shows this control character as ^^ in input
WIDTH = 4096


def main():
    lines = (sys.stdin.buffer.read() + b"exit\n").splitlines(keepends=True)
    pid, terminal = pty.fork()
    if pid == 0:
        os.environ["PS1"] = PROMPT.decode() + "$ "
        os.environ["PS2"] = PROMPT.decode() + "> "
        os.execvp(sys.argv[1], sys.argv[1:])
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, WIDTH, 0, 0))
    shown = bytearray()
    prompts_seen = 0  # prompts shown so far, each asks for one line
    lines_written = 0
    while True:
        writable = [terminal] if lines_written < min(prompts_seen, len(lines)) else []
        ready_to_read, ready_to_write, _ = select.select([terminal], writable, [], 600)
        if not ready_to_read and not ready_to_write:
            break  # nothing happens any more: the caller's time limit decides
        if ready_to_write:
            os.write(terminal, lines[lines_written])
            lines_written += 1
        if ready_to_read:
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the shell ended and closed the terminal
                break
            if not chunk:
                break
            shown += chunk
            prompts_seen += chunk.count(PROMPT)
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(bytes(shown))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
