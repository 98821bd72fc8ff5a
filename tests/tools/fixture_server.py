#!/usr/bin/env python3
"""The loopback HTTP fixture server of the tests. Binds 127.0.0.1 on a free port and prints the
port on the first line of standard output.

Usage: fixture_server.py [--root DIR] [--log FILE]

  --root DIR   GET of any other path answers the file at that path below DIR (query ignored,
               never outside DIR), 404 when there is none. Tests lay out a web service there:
               "<RootFolder>/gpls.ashx" (the downloads list), assets, previews, the effects pack.
  --log FILE   every request's target (path and query, exactly as sent) is appended to FILE,
               one line each, before it is answered.

Routes (query parameters in brackets):
  /ok[size]             200, a body of `size` bytes (byte i is i % 251), with Content-Length
  /nolength[size]       200, the same body without Content-Length (connection closes)
  /status/<code>[xml]   that status with a short text body, or the /xml document when `xml` is given
  /gzip[size]           gzip-compressed when the request accepts gzip, plain otherwise
  /redirect[to,code]    302 (or `code`) to the path `to`
  /agent                303 whose Location is the request's User-Agent, as received
  /trailer              200, "hello" in one chunk, then a trailer field "X-Checksum: 5"
  /short[claim,send]    states Content-Length `claim`, sends `send` bytes, closes
  /stall[send,claim]    sends `send` of `claim` bytes, then waits without closing
  /slow[chunks,size,delay]  `chunks` chunks of `size` bytes, `delay` ms apart, with Content-Length
  /echo-headers         200, the request headers as the body
  /xml                  200, a small XML document
  /endless[size]        200 without Content-Length: chunks of `size` bytes until the client hangs up
  POST /echo-body       200, the request's Content-Type line, a blank line, then the body as received
"""
import argparse
import gzip
import http.server
import os
import socketserver
import sys
import time
import urllib.parse


XML = b"<?xml version='1.0'?>\n<reply>\n\t<code>0</code>\n\t<name>DJ &amp; Co</name>\n</reply>\n"


def body(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, data, headers=(), length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        if not length:
            self.close_connection = True

    def serve_file(self, path):
        root = self.server.root
        if root is None:
            return False
        rel = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(root, rel))
        if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
            return False
        with open(full, "rb") as f:
            self.send(200, f.read(), [("Content-Type", "application/octet-stream")])
        return True

    def do_GET(self):
        if self.server.log is not None:
            with open(self.server.log, "a") as f:
                f.write(self.path + "\n")
        url = urllib.parse.urlparse(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        size = int(q.get("size", "1000"))
        path = url.path
        try:
            if path == "/ok":
                self.send(200, body(size))
            elif path == "/nolength":
                self.send(200, body(size), length=False)
            elif path.startswith("/status/"):
                code = int(path.split("/")[2])
                self.send(code, XML if "xml" in q else b"status %d" % code)
            elif path == "/gzip":
                data = body(size)
                if "gzip" in self.headers.get("Accept-Encoding", ""):
                    self.send(200, gzip.compress(data), [("Content-Encoding", "gzip")])
                else:
                    self.send(200, data)
            elif path == "/redirect":
                self.send(int(q.get("code", "302")), b"", [("Location", q.get("to", "/ok"))])
            elif path == "/trailer":
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Trailer", "X-Checksum")
                self.end_headers()
                self.wfile.write(b"5\r\nhello\r\n0\r\nX-Checksum: 5\r\n\r\n")
                self.wfile.flush()
            elif path == "/agent":
                self.send(303, b"", [("Location", self.headers.get("User-Agent", ""))])
            elif path in ("/short", "/stall"):
                claim, send = int(q.get("claim", "1000")), int(q.get("send", "10"))
                self.send_response(200)
                self.send_header("Content-Length", str(claim))
                self.end_headers()
                self.wfile.write(body(send))
                self.wfile.flush()
                if path == "/stall":
                    time.sleep(float(q.get("seconds", "30")))
                self.close_connection = True
            elif path == "/slow":
                chunks, delay = int(q.get("chunks", "5")), float(q.get("delay", "50")) / 1000
                data = body(size * chunks)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for i in range(chunks):
                    self.wfile.write(data[i * size:(i + 1) * size])
                    self.wfile.flush()
                    time.sleep(delay)
            elif path == "/xml":
                self.send(200, XML, [("Content-Type", "text/xml")])
            elif path == "/endless":
                chunk = body(int(q.get("size", "65536")))
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
            elif path == "/echo-headers":
                self.send(200, str(self.headers).encode())
            elif not self.serve_file(path):
                self.send(404, b"no such route")
        except (BrokenPipeError, ConnectionResetError):
            pass


    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if urllib.parse.urlparse(self.path).path == "/echo-body":
            self.send(200, (self.headers.get("Content-Type", "") + "\n\n").encode() + data)
        else:
            self.send(404, b"no such route")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    args = argparse.ArgumentParser()
    args.add_argument("--root")
    args.add_argument("--log")
    options = args.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = options.root
    server.log = options.log
    print(server.server_address[1], flush=True)
    server.serve_forever()
