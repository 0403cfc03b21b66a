"""Runs a command with standard input or standard output a stream socket, as
inetd-style launchers give it, and plays the other end of the socket.

socket_stdio.py stdin FILE [--hold] -- COMMAND...
    sends FILE into the command's standard input; --hold keeps the socket
    open afterwards until the command exits, as a peer that sends nothing
    more but never hangs up.
socket_stdio.py stdout FILE [--take N] -- COMMAND...
    stores what the command writes to standard output in FILE; --take N
    reads only N bytes and then closes the socket.
The command's standard error passes through; the exit status is the
command's.
"""
import socket
import subprocess
import sys
import threading


def main():
    which, path = sys.argv[1], sys.argv[2]
    options = sys.argv[3:sys.argv.index("--")]
    command = sys.argv[sys.argv.index("--") + 1:]
    ours, theirs = socket.socketpair()
    if which == "stdin":
        process = subprocess.Popen(command, stdin=theirs)
        theirs.close()

        def send():
            with open(path, "rb") as source:
                try:
                    ours.sendall(source.read())
                except OSError:
                    pass  # the command stopped reading, which it may
            if "--hold" not in options:
                ours.shutdown(socket.SHUT_WR)

        sender = threading.Thread(target=send)
        sender.start()
        status = process.wait()
        sender.join()
    else:
        take = int(options[options.index("--take") + 1]) if "--take" in options else None
        process = subprocess.Popen(command, stdout=theirs)
        theirs.close()
        received = bytearray()
        while take is None or len(received) < take:
            block = ours.recv(65536 if take is None else min(65536, take - len(received)))
            if not block:
                break
            received += block
        ours.close()
        status = process.wait()
        with open(path, "wb") as out:
            out.write(received)
    sys.exit(status)


main()
