#!/usr/bin/env python3
"""An upload to the desktop-transfer server that stops part-way.

cut_upload.py HOST PORT NAME DECLARED SENT MODE

Sends the request's head declaring a multipart body of DECLARED bytes, the part header of a file
named NAME, then SENT bytes of the file, and then, with MODE "close", closes the connection; with
MODE "stall", sends nothing more and waits until the server closes it (at most 120 s). Prints
"closed" or "stalled until the server closed after N s".
"""
import socket
import sys
import time


def main():
    host, port, name, declared, sent, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
    part = ('--kelvora\r\nContent-Disposition: form-data; name="file"; filename="%s"\r\n'
            'Content-Type: application/octet-stream\r\n\r\n' % name).encode()
    head = ('POST / HTTP/1.1\r\nHost: %s\r\nContent-Type: multipart/form-data; boundary=kelvora\r\n'
            'Content-Length: %d\r\n\r\n' % (host, declared)).encode()
    s = socket.create_connection((host, port), timeout=10)
    s.sendall(head + part + b'\x40' * sent)
    if mode == 'close':
        s.close()
        print('closed')
        return
    start = time.monotonic()
    s.settimeout(120)
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
    print('stalled until the server closed after %.0f s' % (time.monotonic() - start))


if __name__ == '__main__':
    main()
