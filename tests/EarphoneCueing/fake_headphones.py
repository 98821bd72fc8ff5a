# A fake headphones device for the sender's tests: publishes itself in the loopback registry,
# takes one connection, sends a sync call split over three writes, then records every packet it
# gets until the stream ends (or it is told to close as the user): sync responses, audio blocks
# (decoded with audioop) and mixer statuses.
#   fake_headphones.py REGISTRY OUT [close-as-user]
import audioop, json, os, socket, struct, sys, time, warnings
warnings.simplefilter('ignore')
registry, out = sys.argv[1], sys.argv[2]
close_as_user = len(sys.argv) > 3
STEPS = [7,8,9,10,11,12,13,14,16,17,19,21,23,25,28,31,34,37,41,45,50,55,60,66,73,80,88,97,107,118,130,143,157,173,190,209,230,253,279,307,337,371,408,449,494,544,598,658,724,796,876,963,1060,1166,1282,1411,1552,1707,1878,2066,2272,2499,2749,3024,3327,3660,4026,4428,4871,5358,5894,6484,7132,7845,8630,9493,10442,11487,12635,13899,15289,16818,18500,20350,22385,24623,27086,29794,32767]

def decode(block):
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
tmp = os.path.join(registry, '.fake.tmp')
json.dump({'name': 'Headphones on Fake', 'type': '_kelvora-earphone._tcp.', 'port': port, 'pid': os.getpid()}, open(tmp, 'w'))
os.rename(tmp, os.path.join(registry, 'fake.json'))
srv.settimeout(20)
c, _ = srv.accept()
c.settimeout(20)
os.unlink(os.path.join(registry, 'fake.json'))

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
result = {'sync': [], 'audio': [], 'status': []}
pcm = b''
while True:
    word = recvn(4)
    if word is None:
        break
    kind = struct.unpack('>I', word)[0] & ~0xE000
    if kind == 2:
        body = recvn(16)
        result['sync'].append({'echo_ok': body[:8] == call, 'mixer_time': struct.unpack('<d', body[8:])[0]})
    elif kind == 3:
        ts, length = struct.unpack('<d', recvn(8))[0], struct.unpack('>I', recvn(4))[0]
        block = recvn(length)
        result['audio'].append({'time': ts, 'length': length, 'packet': 4 + 12 + length})
        pcm += decode(block)
        if close_as_user and len(result['audio']) == 2:
            c.sendall(struct.pack('>I', 0xE004) + struct.pack('<i', 1))
    elif kind == 5:
        result['status'].append(struct.unpack('>i', recvn(4))[0])
    else:
        result.setdefault('unknown', []).append(kind)
open(out + '.raw', 'wb').write(pcm)
with open(out, 'w') as f:
    for s in result['sync']:
        f.write('sync %d %.6f\n' % (s['echo_ok'], s['mixer_time']))
    for a in result['audio']:
        f.write('audio %.6f %d %d\n' % (a['time'], a['length'], a['packet']))
    for st in result['status']:
        f.write('status %d\n' % st)
    for u in result.get('unknown', []):
        f.write('unknown %d\n' % u)
