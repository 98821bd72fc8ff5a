# A headphones device for the window's tests: publishes itself in the loopback registry, takes one
# connection from the mixing device, answers with a sync call, and writes one line per audio block
# it receives, decoded with audioop ("audio N RMS", RMS of the block's 16-bit samples), flushed at
# once so that a test can wait for it; "status S" per mixer status, "end" when the stream ends.
#   headphones_peer.py REGISTRY OUT
import audioop, json, os, socket, struct, sys, time, warnings
warnings.simplefilter('ignore')
registry, out = sys.argv[1], sys.argv[2]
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
name = 'peer-%d' % os.getpid()
tmp = os.path.join(registry, '.' + name + '.tmp')
json.dump({'name': 'Headphones on Peer %d' % os.getpid(), 'type': '_kelvora-earphone._tcp.', 'port': port, 'pid': os.getpid()}, open(tmp, 'w'))
os.rename(tmp, os.path.join(registry, name + '.json'))
log = open(out, 'w', buffering=1)
srv.settimeout(300)
c, _ = srv.accept()
c.settimeout(300)
os.unlink(os.path.join(registry, name + '.json'))
log.write('connected\n')

def recvn(n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            return None
        data += part
    return data

c.sendall(struct.pack('>I', 0xE001) + struct.pack('<d', 12345.678))
count = 0
while True:
    word = recvn(4)
    if word is None:
        break
    kind = struct.unpack('>I', word)[0] & ~0xE000
    if kind == 2:
        recvn(16)
        log.write('sync\n')
    elif kind == 3:
        head = recvn(12)
        if head is None:
            break
        length = struct.unpack('>I', head[8:])[0]
        block = recvn(length)
        if block is None:
            break
        count += 1
        log.write('audio %d %d\n' % (count, audioop.rms(decode(block), 2)))
    elif kind == 5:
        log.write('status %d\n' % struct.unpack('>i', recvn(4))[0])
    else:
        log.write('unknown %d\n' % kind)
log.write('end\n')
