# A fake mixing device for the receiver's tests. It finds "_kelvora-earphone._tcp." in the
# loopback registry, connects, answers every sync call with its own clock running OFFSET seconds
# behind this machine's wall clock, sends audio before and after the synchronisation (with junk
# words, an oversized length and a split packet mixed in), then mixer status 2 and 1, and records
# what it saw.
#   fake_mixer.py REGISTRY OUT BLOCKS_FILE
# BLOCKS_FILE holds the ADPCM blocks to send after synchronising: (uint32 little-endian length,
# bytes)*. OUT gets lines "calls N", "audio START" per block sent after sync, "status S" per
# headphone status received.
import glob, json, os, socket, struct, sys, time

registry, out, blocks_file = sys.argv[1:4]
OFFSET = 1000.0
REF = 978307200.0

def mixer_now():
    return time.time() - REF - OFFSET

deadline = time.time() + 20
service = None
while service is None and time.time() < deadline:
    for f in glob.glob(os.path.join(registry, '*.json')):
        d = json.load(open(f))
        if d['type'] == '_kelvora-earphone._tcp.':
            service = d
    time.sleep(0.05)
sock = socket.create_connection((service.get('host', '127.0.0.1'), service['port']))
sock.settimeout(5)

def word(kind):
    return struct.pack('>I', 0xE000 | kind)

def audio_packet(start, block):
    return word(3) + struct.pack('<d', start) + struct.pack('>I', len(block)) + block

blocks = []
data = open(blocks_file, 'rb').read()
i = 0
while i < len(data):
    n = struct.unpack('<I', data[i:i + 4])[0]
    blocks.append(data[i + 4:i + 4 + n])
    i += 4 + n

buf = b''
def read_packets(wait):
    global buf
    sock.settimeout(wait)
    got = []
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            buf += chunk
            while len(buf) >= 4:
                kind = struct.unpack('>I', buf[:4])[0] & ~0xE000
                need = {1: 8, 4: 4}.get(kind, 0)
                if len(buf) < 4 + need:
                    break
                got.append((kind, buf[4:4 + need]))
                buf = buf[4 + need:]
            if got and wait > 0.2:
                break
    except socket.timeout:
        pass
    return got

calls = 0
statuses = []
# Audio before synchronisation is read whole and dropped.
sock.sendall(audio_packet(mixer_now() + 0.25, blocks[0]))
idle_rounds = 0
while idle_rounds < 3:
    packets = read_packets(0.3)
    if not packets:
        idle_rounds += 1
    for kind, body in packets:
        if kind == 1:
            calls += 1
            sock.sendall(word(2) + body + struct.pack('<d', mixer_now()))
        elif kind == 4:
            statuses.append(struct.unpack('<i', body)[0])

sent = []
start = mixer_now() + 0.25
for k, block in enumerate(blocks):
    t = start + k * (2 * len(block) - 6) / 22050.0
    packet = audio_packet(t, block)
    if k == 0:
        sock.sendall(struct.pack('>I', 0x100))                          # a word of no type: skipped
        sock.sendall(word(3) + struct.pack('<d', t) + struct.pack('>I', 9000))  # too long: not read
    if k == 1:
        sock.sendall(packet[:7]); time.sleep(0.05)                      # split inside the header
        sock.sendall(packet[7:300]); time.sleep(0.05)
        sock.sendall(packet[300:])
    else:
        sock.sendall(packet)
    sent.append(t)
sock.sendall(word(5) + struct.pack('>i', 2))
time.sleep(0.6)
sock.sendall(word(5) + struct.pack('>i', 1))
for kind, body in read_packets(2.0):
    if kind == 4:
        statuses.append(struct.unpack('<i', body)[0])
    elif kind == 1:
        calls += 1
with open(out, 'w') as f:
    f.write('calls %d\n' % calls)
    for t in sent:
        f.write('audio %.6f\n' % t)
    for s in statuses:
        f.write('status %d\n' % s)
