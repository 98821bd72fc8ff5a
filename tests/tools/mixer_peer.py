# A mixing device for the tests, in a process of its own: finds the headphones in the loopback
# registry, connects to them, sends COUNT mixer-status packets of value STATUS in one write, and
# then reads (and drops) what the headphones send until they close the link. It writes one line
# per event, flushed at once, so that a test can wait for a line:
#   connected
#   sent COUNT
#   end               the headphones closed the link
#   timeout           nothing closed it within --timeout seconds
#   mixer_peer.py REGISTRY OUT [--statuses COUNT] [--status STATUS] [--timeout SEC]
import argparse, glob, json, os, socket, struct, time
ap = argparse.ArgumentParser()
ap.add_argument('registry')
ap.add_argument('out')
ap.add_argument('--statuses', type=int, default=0, help='mixer-status packets sent in one write')
ap.add_argument('--status', type=int, default=1, help='their value (1: the mixer closed)')
ap.add_argument('--timeout', type=float, default=120, help='seconds to look for the headphones, and to hold the link')
args = ap.parse_args()
log = open(args.out, 'w', buffering=1)

end = time.monotonic() + args.timeout
port = None
while port is None and time.monotonic() < end:
    for f in glob.glob(os.path.join(args.registry, '*.json')):
        try:
            d = json.load(open(f))
        except (OSError, ValueError):
            continue  # being written
        if d.get('type') == '_kelvora-earphone._tcp.':
            port = d['port']
    if port is None:
        time.sleep(0.1)
if port is None:
    log.write('timeout\n')
    raise SystemExit(1)

c = socket.create_connection(('127.0.0.1', port), timeout=args.timeout)
log.write('connected\n')
if args.statuses:
    c.sendall((struct.pack('>I', 0xE005) + struct.pack('>i', args.status)) * args.statuses)
    log.write('sent %d\n' % args.statuses)
end = time.monotonic() + args.timeout
ended = False
while not ended and time.monotonic() < end:
    try:
        ended = not c.recv(65536)
    except ConnectionResetError:
        ended = True
    except socket.timeout:
        break
log.write('end\n' if ended else 'timeout\n')
