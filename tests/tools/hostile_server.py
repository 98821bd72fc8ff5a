#!/usr/bin/env python3
"""A hostile web server for the HTTP clients' tests. Usage: hostile_server.py ADDRESS.
Listens on ADDRESS at a free port (printed on the first line) and answers by the first component of the
path, whatever follows it:
  /huge/...      a reply that states 2 GiB and sends zeros
  /unstated/...  2 GiB of zeros with no stated length (the end is the connection's end)
  /bomb/...      gzip of 2 GiB of zeros (about 2 MB on the wire), made while it is sent
  /trickle/...   a reply that states 1000 bytes and sends one a second
Every reply stops when the client goes away."""
import http.server
import socketserver
import sys
import time
import zlib

GIB2 = 2 << 30
CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def zeros(self, total):
        block = bytes(CHUNK)
        sent = 0
        while sent < total:
            n = min(CHUNK, total - sent)
            self.wfile.write(block[:n])
            sent += n

    def do_GET(self):
        mode = self.path.lstrip("/").split("/", 1)[0].split("?", 1)[0]
        try:
            if mode == "huge":
                self.send_response(200)
                self.send_header("Content-Length", str(GIB2))
                self.end_headers()
                self.zeros(GIB2)
            elif mode == "unstated":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.zeros(GIB2)
            elif mode == "bomb":
                self.send_response(200)
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Connection", "close")
                self.end_headers()
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                block = bytes(CHUNK)
                for _ in range(GIB2 // CHUNK):
                    out = z.compress(block)
                    if out:
                        self.wfile.write(out)
                self.wfile.write(z.flush())
            elif mode == "trickle":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                for _ in range(1000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1.0)
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server((sys.argv[1], 0), Handler)
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()


if __name__ == "__main__":
    main()
