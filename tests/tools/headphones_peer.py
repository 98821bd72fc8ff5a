# A headphones device for the tests, in a process of its own: publishes itself in the loopback
# registry, takes one connection from the mixing device, sends it a sync call split over three
# writes (so the reader has to put it together), and writes one line per packet it gets, flushed
# at once so that a test can wait for a line while the stream goes on:
#   connected
#   sync ECHO_OK MIXER_TIME           ECHO_OK 1 when the call's own bytes came back
#   audio N TIME LENGTH PACKET RMS    the block's start time, its length, the packet's whole size,
#                                     and the RMS of its 16-bit samples decoded with audioop
#   status S                          a mixer status
#   unknown KIND
#   end                               the stream ended
# The decoded samples of all blocks go to OUT.raw (16-bit, native order).
#   headphones_peer.py REGISTRY OUT [--name NAME] [--timeout SEC] [--close-as-user]
# --close-as-user: after the second audio block, answers headphone status 1 (closed by the user).
import argparse, audioop, json, os, socket, struct, time, warnings
warnings.simplefilter('ignore')
ap = argparse.ArgumentParser()
ap.add_argument('registry')
ap.add_argument('out')
ap.add_argument('--name', default='Headphones on Peer %d' % os.getpid())
ap.add_argument('--timeout', type=float, default=300, help='seconds to wait for the connection and for each read')
ap.add_argument('--close-as-user', action='store_true')
args = ap.parse_args()
STEPS = [7,8,9,10,11,12,13,14,16,17,19,21,23,25,28,31,34,37,41,45,50,55,60,66,73,80,88,97,107,118,130,143,157,173,190,209,230,253,279,307,337,371,408,449,494,544,598,658,724,796,876,963,1060,1166,1282,1411,1552,1707,1878,2066,2272,2499,2749,3024,3327,3660,4026,4428,4871,5358,5894,6484,7132,7845,8630,9493,10442,11487,12635,13899,15289,16818,18500,20350,22385,24623,27086,29794,32767]

def decode(block):
    # Two 16-bit samples, then 4-bit IMA ADPCM with the nibbles of each byte swapped.
    s0, s1 = struct.unpack('<hh', block[:4])
    d = min(abs(s1 - s0), 32767)
    idx = next(k for k, s in enumerate(STEPS) if s >= d)
    swapped = bytes(((x & 15) << 4) | (x >> 4) for x in block[4:])
    pcm, _ = audioop.adpcm2lin(swapped, 2, (s1, idx))
    return struct.pack('<hh', s0, s1) + pcm

srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(1)
port = srv.getsockname()[1]
entry = 'peer-%d' % os.getpid()
tmp = os.path.join(args.registry, '.' + entry + '.tmp')
with open(tmp, 'w') as f:
    json.dump({'name': args.name, 'type': '_kelvora-earphone._tcp.', 'port': port, 'pid': os.getpid()}, f)
os.rename(tmp, os.path.join(args.registry, entry + '.json'))
log = open(args.out, 'w', buffering=1)
raw = open(args.out + '.raw', 'wb', buffering=0)
srv.settimeout(args.timeout)
c, _ = srv.accept()
c.settimeout(args.timeout)
os.unlink(os.path.join(args.registry, entry + '.json'))
log.write('connected\n')

def recvn(n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            return None
        data += part
    return data

call = struct.pack('<d', 12345.678)
c.sendall(struct.pack('>I', 0xE001)); time.sleep(0.05)
c.sendall(call[:3]); time.sleep(0.05)
c.sendall(call[3:])
count = 0
while True:
    word = recvn(4)
    if word is None:
        break
    kind = struct.unpack('>I', word)[0] & ~0xE000
    if kind == 2:
        body = recvn(16)
        if body is None:
            break
        log.write('sync %d %.6f\n' % (body[:8] == call, struct.unpack('<d', body[8:])[0]))
    elif kind == 3:
        head = recvn(12)
        if head is None:
            break
        ts, length = struct.unpack('<d', head[:8])[0], struct.unpack('>I', head[8:])[0]
        block = recvn(length)
        if block is None:
            break
        count += 1
        pcm = decode(block)
        raw.write(pcm)
        log.write('audio %d %.6f %d %d %d\n' % (count, ts, length, 4 + 12 + length, audioop.rms(pcm, 2)))
        if args.close_as_user and count == 2:
            c.sendall(struct.pack('>I', 0xE004) + struct.pack('<i', 1))
    elif kind == 5:
        st = recvn(4)
        if st is None:
            break
        log.write('status %d\n' % struct.unpack('>i', st)[0])
    else:
        log.write('unknown %d\n' % kind)
log.write('end\n')
