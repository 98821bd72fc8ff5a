// The ADPCM blocks of the headphones link: the coder's start, thresholds and bounds, block sizes,
// python3 audioop as the reference decoder, and the round trip on music.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "EarphoneCueing/ADPCMCodec.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<int16_t> decodeAll(const std::vector<uint8_t>& block) {
    std::vector<int16_t> out(ADPCMCodec::blockSamples(uint32_t(block.size())));
    EXPECT_EQ(ADPCMCodec::decode(uint32_t(block.size()), block.data(), out.data()), out.size());
    return out;
}

std::vector<uint8_t> encodeAll(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(ADPCMCodec::blockBytes(uint32_t(samples.size())));
    EXPECT_EQ(ADPCMCodec::encode(uint32_t(samples.size()), samples.data(), out.data()), out.size());
    return out;
}

// A few bars of "music": plucked notes with harmonics and decaying envelopes over a soft pad,
// 22050 Hz mono.
std::vector<int16_t> music(size_t count) {
    std::vector<int16_t> s(count);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 392.0, 293.66};
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / 22050.0;
        double v = 0.08 * std::sin(2 * M_PI * 110.0 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t));
        int note = int(t * 4) % 6;
        double since = t - std::floor(t * 4) / 4;
        double env = std::exp(-since * 9);
        for (int h = 1; h <= 5; ++h) v += env * 0.35 / h * std::sin(2 * M_PI * notes[note] * h * t);
        s[i] = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 26000));
    }
    return s;
}

}  // namespace

TEST(ADPCMCodec, BlockSizesFollowTheSampleCount) {
    struct Case {
        uint32_t samples, bytes;
    } cases[] = {{2, 4}, {3, 4}, {4, 5}, {2048, 1027}, {2049, 1027}, {4096, 2051}};
    for (auto c : cases) {
        EXPECT_EQ(ADPCMCodec::blockBytes(c.samples), c.bytes) << c.samples;
        std::vector<int16_t> in(c.samples, 100);
        EXPECT_EQ(encodeAll(in).size(), c.bytes);
    }
    EXPECT_EQ(ADPCMCodec::blockSamples(1027), 2048u);
    EXPECT_EQ(ADPCMCodec::blockSamples(4), 2u);
    EXPECT_EQ(ADPCMCodec::blockBytes(1), 0u);
    EXPECT_EQ(ADPCMCodec::blockSamples(3), 0u);
    // The trailing odd sample is not carried: 2049 samples give the bytes of the first 2048.
    auto m = music(2049);
    auto a = encodeAll(m);
    m.pop_back();
    EXPECT_EQ(encodeAll(m), a);
}

TEST(ADPCMCodec, TheFirstTwoSamplesTravelUncodedAndStartTheCoder) {
    std::vector<uint8_t> four = {0x34, 0x12, 0xCC, 0xED};  // 0x1234, -0x1234
    EXPECT_EQ(decodeAll(four), (std::vector<int16_t>{0x1234, -0x1234}));
    auto m = music(1000);
    auto back = decodeAll(encodeAll(m));
    EXPECT_EQ(back[0], m[0]);
    EXPECT_EQ(back[1], m[1]);

    struct Case {
        int16_t s0, s1;
        int index;
    } cases[] = {{5, 5, 0}, {0, 7, 0}, {0, 8, 1}, {0, 16, 8}, {0, 17, 9}, {-32768, 32767, 88}, {32767, -1, 88}, {0, 32767, 88}};
    for (auto c : cases) EXPECT_EQ(ADPCMCodec::initialStepIndex(c.s0, c.s1), c.index) << c.s0 << " " << c.s1;
    EXPECT_EQ(ADPCMCodec::stepSize(0), 7);
    EXPECT_EQ(ADPCMCodec::stepSize(88), 32767);
}

TEST(ADPCMCodec, MagnitudeTestsAreStrict) {
    // Step 16 (index 8 from a first difference of 16); a difference of exactly 16 gives code 3.
    struct Case {
        int16_t sample2;
        uint8_t code;
    } cases[] = {{32, 3}, {33, 4}, {24, 1}, {25, 2}, {0, 8 | 3}, {16, 0}};
    for (auto c : cases) {
        std::vector<int16_t> in = {0, 16, c.sample2, 16};
        auto block = encodeAll(in);
        ASSERT_EQ(block.size(), 5u);
        EXPECT_EQ(block[4] & 0x0F, c.code) << c.sample2;
    }
}

TEST(ADPCMCodec, ThePredictorStopsAtTheSampleBounds) {
    // Step 32767 from the start: any code moves the predictor by at least 4095, past the bound.
    std::vector<int16_t> up = {0, 32767, 32767, 32767};
    auto back = decodeAll(encodeAll(up));
    EXPECT_EQ(back[2], 32767);
    // A difference of 0 codes "up"; a small negative one at a huge step still steps by step / 8.
    std::vector<int16_t> down = {0, -30000, -32768, -32768};
    back = decodeAll(encodeAll(down));
    EXPECT_EQ(back[2], -32768);
    // Decoding a hand-made block that pushes past the top: code 7 at step 32767.
    std::vector<uint8_t> block = {0x00, 0x00, 0xFF, 0x7F, 0x77};
    back = decodeAll(block);
    EXPECT_EQ(back[2], 32767);
    EXPECT_EQ(back[3], 32767);
}

TEST(ADPCMCodec, PythonAudioopDecodesOurBlocksIdentically) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    qvtest::TempDir dir;
    auto m = music(22050);
    // Blocks of 2048 samples, the sender's size, and one odd short block.
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at + 2048 <= m.size(); at += 2048)
        blocks.push_back(encodeAll(std::vector<int16_t>(m.begin() + long(at), m.begin() + long(at) + 2048)));
    blocks.push_back(encodeAll(std::vector<int16_t>(m.begin(), m.begin() + 9)));
    std::ofstream out(dir.file("blocks.bin"), std::ios::binary);
    std::vector<int16_t> ours;
    for (auto& b : blocks) {
        uint32_t n = uint32_t(b.size());
        out.write((const char*)&n, 4);
        out.write((const char*)b.data(), long(b.size()));
        auto d = decodeAll(b);
        ours.insert(ours.end(), d.begin(), d.end());
    }
    out.close();
    // audioop reads the high nibble first and carries the state (predictor, index): swap the
    // nibbles and start it from samples 0 and 1 the way our blocks do.
    const char* script = R"PY(
import audioop, struct, sys, warnings
warnings.simplefilter('ignore')
steps = [7,8,9,10,11,12,13,14,16,17,19,21,23,25,28,31,34,37,41,45,50,55,60,66,73,80,88,97,107,118,130,143,157,173,190,209,230,253,279,307,337,371,408,449,494,544,598,658,724,796,876,963,1060,1166,1282,1411,1552,1707,1878,2066,2272,2499,2749,3024,3327,3660,4026,4428,4871,5358,5894,6484,7132,7845,8630,9493,10442,11487,12635,13899,15289,16818,18500,20350,22385,24623,27086,29794,32767]
data = open(sys.argv[1], 'rb').read()
out = bytearray()
i = 0
while i < len(data):
    n = struct.unpack('<I', data[i:i+4])[0]; b = data[i+4:i+4+n]; i += 4 + n
    s0, s1 = struct.unpack('<hh', b[:4])
    d = min(abs(s1 - s0), 32767)
    idx = next(k for k, s in enumerate(steps) if s >= d)
    swapped = bytes(((x & 15) << 4) | (x >> 4) for x in b[4:])
    pcm, _ = audioop.adpcm2lin(swapped, 2, (s1, idx))
    out += struct.pack('<hh', s0, s1) + pcm
open(sys.argv[2], 'wb').write(out)
)PY";
    std::ofstream(dir.file("ref.py")) << script;
    ASSERT_EQ(qvtest::runCommand("python3 " + dir.file("ref.py") + " " + dir.file("blocks.bin") + " " + dir.file("ref.raw")), 0);
    std::ifstream in(dir.file("ref.raw"), std::ios::binary);
    std::vector<int16_t> ref(ours.size());
    in.read((char*)ref.data(), long(ref.size() * 2));
    ASSERT_EQ(in.gcount(), long(ref.size() * 2));
    EXPECT_EQ(in.peek(), EOF);
    EXPECT_EQ(ref, ours);
}

TEST(ADPCMCodec, RoundTripOnMusicKeepsTheSignalToNoiseRatio) {
    auto m = music(22050 * 4);
    double signal = 0, noise = 0;
    for (size_t at = 0; at + 2048 <= m.size(); at += 2048) {
        std::vector<int16_t> chunk(m.begin() + long(at), m.begin() + long(at) + 2048);
        auto back = decodeAll(encodeAll(chunk));
        for (size_t i = 0; i < chunk.size(); ++i) {
            signal += double(chunk[i]) * chunk[i];
            noise += double(chunk[i] - back[i]) * (chunk[i] - back[i]);
        }
    }
    double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 25.0) << snr;
}
