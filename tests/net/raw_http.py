#!/usr/bin/env python3
"""Raw-socket client for the HTTP server kit's tests: sends what a scenario needs byte by byte and
prints what came back, so the tests can check what curl would never send."""
import socket
import sys
import time

port = int(sys.argv[1])


def connect(source=None):
    s = socket.create_connection(("127.0.0.1", port), timeout=10,
                                 source_address=(source, 0) if source else None)
    return s


def first_status(s, wait):
    """The status line the server sent within `wait` seconds; "-" for none yet."""
    s.settimeout(wait)
    try:
        data = s.recv(4096)
    except socket.timeout:
        return "-"
    finally:
        s.settimeout(10)
    lines = status_lines(data)
    return lines[0].split(" ")[1] if lines else "closed"


def read_all(s):
    out = b""
    while True:
        try:
            b = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not b:
            break
        out += b
    return out


def status_lines(data):
    return [l.rstrip(b"\r").decode("latin-1") for l in data.split(b"\n") if l.startswith(b"HTTP/1.")]



def run(scenario, arg):
    if scenario == "keepalive":
        # Two requests on one connection, the second with a body; both answered on it.
        s = connect()
        s.sendall(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\n")
        s.sendall(b"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "expect":
        # The interim answer must come before the body is sent.
        s = connect()
        s.sendall(b"POST /e HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n")
        first = s.recv(4096)
        print(first.split(b"\r\n")[0].decode())
        s.sendall(b"abc")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "bigheader":
        s = connect()
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 40000 + b"\r\n\r\n")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "chunked":
        s = connect()
        s.sendall(b"POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "garbage":
        s = connect()
        s.sendall(b"\x00\x01 not http at all\r\n\r\n")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "toolarge":
        s = connect()
        s.sendall(b"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 1000)
        print("|".join(status_lines(read_all(s))))
    elif scenario == "idle":
        # Connects and says nothing: the server closes after its idle time.
        s = connect()
        t0 = time.monotonic()
        data = read_all(s)
        print("closed" if data == b"" else "data", "%.1f" % (time.monotonic() - t0))
    elif scenario == "midbody":
        # Sends half a body and goes away.
        s = connect()
        s.sendall(b"POST /m HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + b"y" * 50000)
        time.sleep(0.2)
        s.close()
        print("gone")
    elif scenario == "crowd":
        # Holds N connections with a request under way (a body still to come), then one more: it
        # must get a status, not silence.
        n = int(arg)
        held = [connect() for _ in range(n)]
        for h in held:
            h.sendall(b"POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n")
        time.sleep(0.3)
        s = connect()
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        print("|".join(status_lines(read_all(s))))
        for h in held:
            h.close()
    elif scenario == "share":
        # One peer opens four idle connections, then a second peer asks for a page: with a cap of
        # four and one connection kept for new peers, the first peer's fourth is refused.
        held = [connect("127.0.0.5") for _ in range(4)]
        codes = [first_status(h, 0.5) for h in held]
        other = connect("127.0.0.6")
        other.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        print("first " + ",".join(codes) + " other " + "|".join(status_lines(read_all(other))))
        for h in held:
            h.close()
    elif scenario == "takeover":
        # Three connections from one address wait for their requests (the server's every place),
        # a fourth from another address asks for a page; then what each waiting one got. Then
        # the same from the first address.
        held = []
        for _ in range(3):
            held.append(connect("127.0.0.5"))
            time.sleep(0.1)  # in order: the first has waited longest
        time.sleep(1.2)  # past the moment a new connection is given for its request
        other = connect("127.0.0.6")
        other.sendall(b"GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got = "|".join(status_lines(read_all(other)))
        print("other " + got + " held " + ",".join(first_status(h, 0.5) for h in held))
        # Every place taken again (a silent newcomer from the other address), and one more from
        # the first address (within its cap): the longest waiting of its two left gives way.
        filler = connect("127.0.0.6")
        time.sleep(0.1)
        again = connect("127.0.0.5")
        again.sendall(b"GET /y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        got = "|".join(status_lines(read_all(again)))
        print("again " + got + " held " + ",".join(first_status(h, 0.5) for h in held[1:] + [filler]))
        for h in held + [filler]:
            h.close()
    elif scenario == "perpeer":
        # "perpeer:N": N idle connections from one address; prints what each got at once.
        held = [connect("127.0.0.8") for _ in range(int(arg))]
        print(",".join(first_status(h, 0.5) for h in held))
        for h in held:
            h.close()
    elif scenario == "slowheader":
        # A header sent a byte every 0.2 s that never ends: seconds until the server closes.
        s = connect("127.0.0.7")
        t0 = time.monotonic()
        line = b"GET / HTTP/1.1\r\nX-Slow: " + b"a" * 1000
        closed = None
        for b in line:
            try:
                s.send(bytes([b]))
                s.settimeout(0.2)
                if s.recv(4096) == b"":
                    closed = time.monotonic() - t0
                    break
            except socket.timeout:
                continue
            except (ConnectionResetError, BrokenPipeError):
                closed = time.monotonic() - t0
                break
        print("closed %.1f" % closed if closed is not None else "open")
    elif scenario == "slowbody":
        # "slowbody:N": a POST over the body cap whose N bytes take six seconds to send, then
        # the reply is read.
        n = int(arg)
        s = connect()
        s.sendall(b"POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: " + arg.encode() + b"\r\n\r\n")
        step = max(1, n // 120)
        try:
            for i in range(0, n, step):
                s.sendall(b"z" * min(step, n - i))
                time.sleep(0.05)
            print("|".join(status_lines(read_all(s))) or "nothing")
        except (ConnectionResetError, BrokenPipeError) as e:
            print("error " + type(e).__name__)
    elif scenario == "split":
        # "split:FILE@OFFSET": sends a whole request read from FILE in two writes, pausing at
        # OFFSET, so the server reads the body in pieces split there.
        path, _, offset = arg.rpartition("@")
        data = open(path, "rb").read()
        s = connect()
        s.sendall(data[: int(offset)])
        time.sleep(0.3)
        s.sendall(data[int(offset):])
        print("|".join(status_lines(read_all(s))))
    elif scenario == "declare":
        # "declare:LENGTH": a POST that declares a body of LENGTH bytes and sends none of it.
        s = connect()
        s.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=kelvora\r\n"
                  b"Content-Length: " + arg.encode() + b"\r\n\r\n")
        print("|".join(status_lines(read_all(s))))
    elif scenario == "abort":
        # "abort:FILE": sends the first half of the request in FILE and goes away.
        data = open(arg, "rb").read()
        s = connect()
        s.sendall(data[: len(data) // 2])
        time.sleep(0.2)
        s.close()
        print("gone")
    else:
        print("unknown scenario " + scenario)


# Arguments: the port, then scenarios ("name" or "name:arg"); one line of output per scenario
# (the "expect" scenario prints two).
for item in sys.argv[2:]:
    name, _, argument = item.partition(":")
    run(name, argument)
    sys.stdout.flush()
