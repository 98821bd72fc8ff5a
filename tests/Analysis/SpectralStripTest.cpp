// Spectral strip: column count, the raw copy against the PNG as PIL reads it, silence, a short
// or missing raw copy, and a three-hour strip written and read back.
#include <gtest/gtest.h>

#include "AnalysisTestSupport.h"
#include "Library/MediaItem.h"
#include "Library/SpectrumAnalyzer.h"
#include "tests/support/TestSupport.h"
#include "platform/graphics/Image.h"

using namespace qvtest;

namespace {
std::vector<int16_t> bassTone(size_t frames, double hz = 86.13) {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double env = 0.2 + 0.8 * std::fabs(std::sin(2 * M_PI * double(i) / 44100.0));
        s[2 * i] = s[2 * i + 1] = int16_t(12000.0 * env * std::sin(2 * M_PI * hz * double(i) / 44100.0));
    }
    return s;
}
}  // namespace

// Blocks measured side by side give each block's magnitude as measuring it alone does, to the
// bit: loud and quiet noise, silent blocks, blocks whose first or scattered frames are zero, one
// channel silent, full scale; counts that fill the side-by-side lanes or leave some over.
TEST(SpectralStrip, BlocksMeasuredTogetherMeasureAsOneAtATime) {
    const uint32_t frames = SpectrumAnalyzer::kBlockSize;
    std::vector<int16_t> audio(size_t(frames) * 2 * 27);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (uint32_t b = 0; b < 27; ++b) {
        int16_t* f = audio.data() + size_t(b) * frames * 2;
        for (uint32_t i = 0; i < frames; ++i) {
            int scale = b % 9 == 1 ? 0 : b % 9 == 2 ? 3 : b % 9 == 8 ? 32767 : 20000;
            int left = int(next() % 65536) - 32768, right = int(next() % 65536) - 32768;
            left = left * scale / 32768;
            right = right * scale / 32768;
            if (b % 9 == 3 && i < 300) left = right = 0;      // zeros before the first sound
            if (b % 9 == 4 && next() % 3 == 0) left = right = 0;  // zeros scattered
            if (b % 9 == 5) right = 0;                        // one channel silent
            if (b % 9 == 8) left = right = (i % 2 ? 32767 : -32768);
            f[2 * i] = int16_t(left);
            f[2 * i + 1] = int16_t(right);
        }
    }
    for (uint32_t count : {27u, 8u, 16u, 5u, 1u}) {
        SCOPED_TRACE(count);
        std::vector<float> together(count);
        SpectrumAnalyzer::measureWholeBlocks(audio.data(), count, together.data());
        for (uint32_t b = 0; b < count; ++b) {
            SpectrumAnalyzer alone;
            alone.process(audio.data() + size_t(b) * frames * 2, frames);
            const float expected = alone.peak() > 0.0f ? alone.bin1Magnitude() : 0.0f;
            EXPECT_EQ(std::memcmp(&expected, &together[b], sizeof(float)), 0) << b << ": " << expected << " " << together[b];
        }
    }
}

TEST(SpectralStrip, TenSecondsGive862ColumnsAndTheRawCopyMatchesThePng) {
    makeTracksFolder();
    MemoryProvider provider(bassTone(441000));
    auto item = MediaItem::init();
    item->setFileName(std::string("bass"));
    uint32_t k = 0;
    std::vector<float> data;
    float maximum = 0;
    ASSERT_EQ(MediaItem::analyzeBassinAudio(provider, 300.0f, &k, data, &maximum, *item), 0);
    EXPECT_EQ(k, 862u);
    for (uint32_t i = 0; i < k; ++i) ASSERT_GT(data[i], 0.0f) << "column " << i;  // the short last block too

    ASSERT_TRUE(item->createSpectralImage(provider));
    EXPECT_TRUE(item->hasSpectralImage());
    std::string png = item->getSpectralPngImageFilePath(), dat = item->getSpectralBpmImageFilePath();
    EXPECT_EQ(platform::files::size(dat).value_or(0), 862u * 70u * 4u);
    // PIL decodes the PNG; premultiplied A,R,G,B of each pixel must be the raw copy's bytes.
    std::string script =
        "import sys\nfrom PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGBA'); raw = open(sys.argv[2], 'rb').read()\n"
        "w, h = im.size; assert len(raw) == w * h * 4, (w, h, len(raw))\n"
        "bad = 0\n"
        "for i, (r, g, b, a) in enumerate(im.getdata()):\n"
        "    want = (a, r * a // 255, g * a // 255, b * a // 255)\n"
        "    got = tuple(raw[4 * i: 4 * i + 4])\n"
        "    if any(abs(x - y) > 1 for x, y in zip(want, got)): bad += 1\n"
        "print(w, h, bad)\n";
    TempDir dir;
    platform::files::writeAtomically(dir.file("cmp.py"), script);
    std::string out;
    ASSERT_EQ(runCommand("/usr/bin/python3 " + dir.file("cmp.py") + " " + png + " " + dat, &out), 0) << out;
    EXPECT_EQ(out, "862 70 0\n");

    auto loaded = item->getSpectralImage();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixelWidth(), 862);
    EXPECT_EQ(loaded->pixelHeight(), 70);
    EXPECT_EQ(item->getSpectralImageIfLoaded(), loaded);
    // The strongest block fills the height.
    size_t strongest = size_t(std::max_element(data.begin(), data.end()) - data.begin());
    EXPECT_EQ(loaded->alphaAt(int(strongest), 0), 255);
    item->releaseSpectralImage();
    EXPECT_FALSE(item->getSpectralImageIfLoaded());
}

TEST(SpectralStrip, ShortOrMissingRawCopyIsRemadeAndAMissingPngGivesNone) {
    makeTracksFolder();
    MemoryProvider provider(bassTone(20000));
    auto item = MediaItem::init();
    item->setFileName(std::string("remade"));
    ASSERT_TRUE(item->createSpectralImage(provider));
    std::string dat = item->getSpectralBpmImageFilePath();
    const uint64_t full = platform::files::size(dat).value_or(0);
    ASSERT_EQ(full, 40u * 70u * 4u);
    platform::files::writeAtomically(dat, std::string(100, 'x'));  // short
    auto image = item->getSpectralImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 40);
    EXPECT_EQ(platform::files::size(dat).value_or(0), full);
    item->releaseSpectralImage();
    platform::files::remove(dat);
    EXPECT_TRUE(item->getSpectralImage());
    item->releaseSpectralImage();
    // The copy is not synced to disk when written: a power cut can leave it empty.
    platform::files::writeAtomically(dat, std::string());
    EXPECT_TRUE(item->getSpectralImage());
    EXPECT_EQ(platform::files::size(dat).value_or(0), full);
    item->releaseSpectralImage();
    platform::files::remove(item->getSpectralPngImageFilePath());
    EXPECT_FALSE(item->getSpectralImage());
    EXPECT_FALSE(item->createSpectralImageBmpFile());
}

TEST(SpectralStrip, SilenceGivesATransparentStripAndWholeBlocksLeaveTheLastColumnEmpty) {
    makeTracksFolder();
    MemoryProvider silent(std::vector<int16_t>(512 * 20 * 2, 0));
    auto item = MediaItem::init();
    item->setFileName(std::string("silentstrip"));
    ASSERT_TRUE(item->createSpectralImage(silent));
    auto image = item->getSpectralImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 21);
    for (int x = 0; x < 21; ++x)
        for (int y = 0; y < 70; ++y) ASSERT_EQ(image->pixelAt(x, y), 0u);

    MemoryProvider tone(bassTone(512 * 20));
    uint32_t k = 0;
    std::vector<float> data;
    float maximum = 0;
    ASSERT_EQ(MediaItem::analyzeBassinAudio(tone, 300.0f, &k, data, &maximum, *item), 0);
    EXPECT_EQ(k, 21u);
    EXPECT_GT(data[19], 0.0f);
    EXPECT_EQ(data[20], 0.0f);
}

TEST(SpectralStrip, CancelledPassWritesNothing) {
    makeTracksFolder();
    // Five seconds: the pass reads many blocks at a time, so this is several reads.
    MemoryProvider provider(bassTone(5 * 44100));
    auto item = MediaItem::init();
    item->setFileName(std::string("cancelstrip"));
    provider.onRead = [&](int reads) {
        if (reads == 3) item->cancelProcessing();
    };
    EXPECT_FALSE(item->createSpectralImage(provider));
    EXPECT_FALSE(item->hasSpectralImage());
    EXPECT_FALSE(platform::files::exists(item->getSpectralPngImageFilePath()));
}

// Three hours of mostly silence with a kick every half second: about 930,000 columns.
class KickProvider : public AnalysisAudioProvider {
public:
    int32_t seekToRelativePosition(double) override { pos_ = 0; return 0; }
    int64_t totalFrameCount() override { return int64_t(3 * 3600) * 44100; }
    double totalDuration() override { return 3 * 3600.0; }
    int32_t readAudioSampleFrames(uint32_t* io, int16_t* dst) override {
        uint32_t n = uint32_t(std::min<int64_t>(*io, totalFrameCount() - pos_));
        std::memset(dst, 0, size_t(n) * 4);
        for (int64_t kick = pos_ - pos_ % 22050; kick < pos_ + n; kick += 22050)
            for (int64_t f = std::max(kick, pos_); f < std::min<int64_t>(kick + 64, pos_ + n); ++f)
                dst[2 * (f - pos_)] = dst[2 * (f - pos_) + 1] = 16000;
        pos_ += n;
        *io = n;
        return 0;
    }

private:
    int64_t pos_ = 0;
};

// A long track's strip is capped in width (each column then spans several blocks), so its raw
// copy stays a few megabytes instead of 24 KB for every second.
TEST(SpectralStrip, ThreeHourStripIsCappedWrittenAndReadBack) {
    makeTracksFolder();
    KickProvider provider;
    auto item = MediaItem::init();
    item->setFileName(std::string("threehours"));
    ASSERT_TRUE(item->createSpectralImage(provider));
    const int64_t blocks = (int64_t(3 * 3600) * 44100 >> 9) + 1;
    const int64_t perColumn = (blocks + MediaItem::kMaxSpectralColumns - 1) / MediaItem::kMaxSpectralColumns;
    const int width = int((blocks + perColumn - 1) / perColumn);
    EXPECT_LE(width, int(MediaItem::kMaxSpectralColumns));
    EXPECT_EQ(platform::files::size(item->getSpectralBpmImageFilePath()).value_or(0), uint64_t(width) * 70 * 4);
    EXPECT_LT(platform::files::size(item->getSpectralBpmImageFilePath()).value_or(0) +
                  platform::files::size(item->getSpectralPngImageFilePath()).value_or(0),
              uint64_t(20) << 20);
    auto image = item->getSpectralImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), width);
    EXPECT_EQ(image->alphaAt(0, 69), 255);         // a kick at the start
    // A kick every half second, a column every 15 blocks: columns between kicks stay clear.
    int clear = 0;
    for (int x = width - 5; x < width - 1; ++x) clear += image->alphaAt(x, 69) == 0;
    EXPECT_GT(clear, 0);
}

// The whole analysis with the strip made beside the loudness and tempo pass writes the same files,
// byte for byte, and finds the same tempo, as the two passes one after the other; and it reads the
// track once (a file's frames are decoded once for both passes).
TEST(SpectralStrip, TheStripBesideTheLoudnessPassGivesTheSameFiles) {
    makeTracksFolder();
    std::vector<int16_t> audio = clickTrack(126.0, 20.0);
    std::vector<int16_t> bass = bassTone(audio.size() / 2);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = int16_t(std::clamp(int(audio[i]) / 2 + bass[i] / 2, -32768, 32767));
    auto one = MediaItem::init();
    one->setFileName(std::string("after-each-other"));
    auto two = MediaItem::init();
    two->setFileName(std::string("side-by-side"));
    MemoryProvider p1(audio), p2(audio);
    ASSERT_EQ(one->createLoudnessImage(p1, {475, 54}, 2.0), 0);
    ASSERT_TRUE(one->createSpectralImage(p1));
    ASSERT_EQ(two->createLoudnessAndSpectralImages(p2, {475, 54}, 2.0), 0);
    EXPECT_EQ(p2.framesGiven, p2.totalFrameCount());
    EXPECT_EQ(one->bpm(), two->bpm());
    EXPECT_TRUE(two->hasLoudnessImage());
    EXPECT_TRUE(two->hasSpectralImage());
    const std::pair<std::string, std::string> files[] = {
        {one->getLoudnessImageFilePathForScale(2.0), two->getLoudnessImageFilePathForScale(2.0)},
        {one->getSpectralPngImageFilePath(), two->getSpectralPngImageFilePath()},
        {one->getSpectralBpmImageFilePath(), two->getSpectralBpmImageFilePath()},
    };
    for (const auto& [a, b] : files) {
        SCOPED_TRACE(b);
        auto x = platform::files::readText(a), y = platform::files::readText(b);
        ASSERT_TRUE(x && y);
        EXPECT_FALSE(x->empty());
        EXPECT_TRUE(*x == *y);
    }
}

// A failed read or a cancel in the loudness pass ends the strip's pass too (it is fed by that
// pass): the analysis answers the failure and leaves no strip; it never waits for frames that
// cannot come.
TEST(SpectralStrip, AFailureOfTheSharedPassEndsBothPasses) {
    makeTracksFolder();
    std::vector<int16_t> audio = clickTrack(120.0, 30.0);
    struct Case {
        const char* name;
        int failAtRead;
        int cancelAtRead;
        int32_t status;
    };
    const Case cases[] = {{"read-fails", 20, 0, -39}, {"cancelled", 0, 20, -1}, {"first-read-fails", 1, 0, -39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = MediaItem::init();
        item->setFileName(std::string("shared-pass-") + c.name);
        MemoryProvider provider(audio);
        provider.failAtRead = c.failAtRead;
        if (c.cancelAtRead)
            provider.onRead = [&](int reads) {
                if (reads == c.cancelAtRead) item->cancelProcessing();
            };
        EXPECT_EQ(item->createLoudnessAndSpectralImages(provider, {475, 54}, 2.0), c.status);
        EXPECT_FALSE(item->hasSpectralImage());
        EXPECT_FALSE(platform::files::exists(item->getSpectralPngImageFilePath()));
        EXPECT_LT(provider.framesGiven, provider.totalFrameCount());
    }
}
