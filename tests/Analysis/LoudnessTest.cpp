// Loudness overview and tempo: columns against an independent reference computed by Python
// from the WAVE file, the finished image's geometry, a silent track, cancelling, and the tempo.
#include <gtest/gtest.h>
#include <soundtouch/BPMDetect.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "AnalysisTestSupport.h"
#include "Library/AnalysisFileProvider.h"
#include "Library/MediaItem.h"
#include "Library/TempoDetector.h"
#include "tests/support/TestSupport.h"
#include "platform/graphics/Image.h"

using namespace qvtest;

namespace {
// Each column is the RMS over the samples of both channels, divided by the square root of 2 and by
// 32768: a steady 16384 in both channels gives about 0.354. A column holds t // n frames, so
// frames left over at the end belong to no column, and a track with fewer frames than columns
// gives 0.0 throughout. repr prints enough digits for the double to be read back unchanged.
std::vector<double> pythonColumns(const std::string& wav, uint32_t n) {
    std::string script =
        "import wave, struct, math, sys\n"
        "w = wave.open(sys.argv[1]); t = w.getnframes(); n = int(sys.argv[2]); f = t // n\n"
        "raw = w.readframes(t); s = struct.unpack('<%dh' % (2 * t), raw)\n"
        "for c in range(n):\n"
        "    seg = s[2 * c * f: 2 * (c + 1) * f]\n"
        "    print(repr(math.sqrt(sum(v * v for v in seg) / len(seg)) / math.sqrt(2) / 32768 if seg else 0.0))\n";
    TempDir dir;
    std::string py = dir.file("ref.py");
    platform::files::writeAtomically(py, script);
    std::string out;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    // After a failed run the result may be short or empty, so the caller must check its size
    // before indexing it.
    EXPECT_EQ(runCommand("/usr/bin/python3 " + py + " " + wav + " " + std::to_string(n), &out), 0);
    std::vector<double> v;
    std::istringstream in(out);
    for (double d; in >> d;) v.push_back(d);
    return v;
}
}  // namespace

TEST(Loudness, ColumnsMatchAReferenceAndTheImageHasItsSize) {
    if (!haveProgram("sox")) GTEST_SKIP() << "sox missing";
    TempDir dir;
    std::string wav = dir.file("swell.wav");
    // A tone that swells and fades, plus noise, so that columns differ.
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 " + wav +
                         " synth 3 sine 440 synth 3 whitenoise mix fade t 1 3 1 vol 0.6"),
              0);
    std::shared_ptr<AnalysisFileProvider> provider;
    ASSERT_EQ(AnalysisFileProvider::open(wav, provider), 0);
    auto item = MediaItem::init();
    // The count goes in and comes back through the same variable, so it is checked after the call.
    // Three seconds are 132300 frames: 640 columns of 206 frames each, with 460 frames left over.
    uint32_t n = 640;
    std::vector<float> data;
    // Starts at a value no level can have, so a maximum that was never set fails the comparison
    // below.
    float maximum = -1;
    ASSERT_EQ(item->analyzeAudioFile(*provider, &n, data, &maximum), 0);
    ASSERT_EQ(n, 640u);
    auto ref = pythonColumns(wav, 640);
    ASSERT_EQ(ref.size(), 640u);
    double refMax = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        // The tolerance is relative, one part in a million, with a floor of 1e-9 so that columns
        // at or near zero are not held to an impossibly small difference.
        EXPECT_NEAR(data[i], ref[i], std::max(1e-6 * ref[i], 1e-9)) << "column " << i;
        refMax = std::max(refMax, ref[i]);
    }
    // The maximum is in units of 16-bit samples while the columns are fractions of full scale,
    // hence the division.
    EXPECT_NEAR(maximum / 32768.0, refMax, 1e-6 * refMax);

    makeTracksFolder();
    item->setFileName(std::string("swelltrack"));
    // 320 by 40 points at scale 2 make 640 by 80 pixels, one pixel for each column of the
    // reference, so an index into ref is also an x position in the image.
    ASSERT_EQ(item->createLoudnessImage(*provider, {320, 40}, 2.0), 0);
    EXPECT_TRUE(item->hasLoudnessImage());
    std::string png = item->getLoudnessImageFilePathForScale(2.0);
    EXPECT_NE(png.find(".l@2x.png"), std::string::npos) << png;
    auto image = platform::Image::imageWithContentsOfFile(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 640);
    EXPECT_EQ(image->pixelHeight(), 80);
    // The loudest column fills the full height; a quiet one at the fade-in does not.
    size_t loudest = size_t(std::max_element(ref.begin(), ref.end()) - ref.begin());
    EXPECT_EQ(image->alphaAt(int(loudest), 0), 255);
    EXPECT_EQ(image->alphaAt(int(loudest), 79), 255);
    // Column 2 starts 412 frames into a fade-in of 44100 frames, at about one percent of the
    // level, so its bar stays far below the top row.
    EXPECT_EQ(image->alphaAt(2, 0), 0);
    // PIL reads the same size.
    std::string out;
    // The command also fails when PIL is not installed, so a failure skips this check instead of
    // failing the test.
    if (runCommand("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + png + "').size)\"", &out) == 0) {
        EXPECT_NE(out.find("(640, 80)"), std::string::npos) << out;
    }
}

TEST(Loudness, BarImageHalfLevelFillsHalfAndSilenceDrawsNothing) {
    std::vector<float> d = {1.0f, 0.5f, 0.0f, 0.25f};
    auto img = MediaItem::generateInProgressLoudnessImageForData(d, 4, 1.0, {4, 40}, 1.0f,
                                                                         {0, 0, 1, 1}, 1.0);
    ASSERT_TRUE(img);
    // Row 0 is the top and bars grow from the bottom. In 40 rows the level 0.5 fills 20, rows 20
    // to 39, so row 19 is clear and row 20 is opaque; the level 0.25 fills 10, starting at row 30.
    EXPECT_EQ(img->alphaAt(0, 0), 255);
    EXPECT_EQ(img->alphaAt(1, 19), 0);
    EXPECT_EQ(img->alphaAt(1, 20), 255);
    // The bottom row is the first that a bar would fill, so a clear pixel here means no bar at
    // all.
    EXPECT_EQ(img->alphaAt(2, 39), 0);
    EXPECT_EQ(img->alphaAt(3, 30), 255);
    // Progress 0.5 draws the first two columns only.
    auto half = MediaItem::generateInProgressLoudnessImageForData(d, 4, 0.5, {4, 40}, 1.0f, {0, 0, 1, 1}, 1.0);
    // At full progress this pixel is inside the bar of level 0.25, so only the progress limit can
    // leave it clear.
    EXPECT_EQ(half->alphaAt(3, 39), 0);
    // A loudness scale of 0 (a silent track) draws no bar and divides by nothing.
    auto none = MediaItem::generateInProgressLoudnessImageForData(d, 4, 1.0, {4, 40}, 1.0f, {0, 0, 1, 1}, 0.0);
    ASSERT_TRUE(none);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 40; ++y) ASSERT_EQ(none->alphaAt(x, y), 0);
    // No columns: no image.
    EXPECT_FALSE(MediaItem::generateInProgressLoudnessImageForData({}, 0, 1.0, {4, 40}, 1.0f, {0, 0, 1, 1}, 1.0));
}

TEST(Loudness, SilentTrackHasZeroMaximumAndATransparentImage) {
    makeTracksFolder();
    // Samples are interleaved: 44100 frames, 2 channels and 2 seconds, all zero.
    MemoryProvider provider(std::vector<int16_t>(44100 * 2 * 2, 0));
    auto item = MediaItem::init();
    item->setFileName(std::string("silent"));
    uint32_t n = 100;
    std::vector<float> data;
    float maximum = -1;
    ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
    EXPECT_EQ(maximum, 0.0f);
    EXPECT_EQ(n, 100u);
    EXPECT_FALSE(item->hasBpm());
    ASSERT_EQ(item->createLoudnessImage(provider, {100, 20}, 1.0), 0);
    auto image = platform::Image::imageWithContentsOfFile(item->getLoudnessImageFilePathForScale(1.0));
    ASSERT_TRUE(image);
    // The bottom row is enough, since a bar of whatever height would cover it.
    for (int x = 0; x < image->pixelWidth(); ++x) ASSERT_EQ(image->alphaAt(x, image->pixelHeight() - 1), 0);
}

TEST(Loudness, ShortTrackFillsNoColumnAndWritesNoImage) {
    makeTracksFolder();
    // 200 frames shared among 320 columns leave no whole frame for a column, so the pass has
    // nothing to measure and answers -1.
    MemoryProvider provider(std::vector<int16_t>(200 * 2, 1000));
    auto item = MediaItem::init();
    item->setFileName(std::string("tiny"));
    EXPECT_EQ(item->createLoudnessImage(provider, {320, 40}, 1.0), -1);
    EXPECT_FALSE(item->hasLoudnessImage());
}

TEST(Loudness, CancelMidPassAnswersMinusOneWithoutTempoOrImage) {
    makeTracksFolder();
    MemoryProvider provider(clickTrack(120, 10));
    auto item = MediaItem::init();
    item->setFileName(std::string("cancelled"));
    // The cancel comes from inside the read, on the analyzing thread, so it falls at the same
    // point in every run. With 320 columns read one at a time, read 50 is well before the end.
    provider.onRead = [&](int reads) {
        if (reads == 50) item->cancelProcessing();
    };
    EXPECT_EQ(item->createLoudnessImage(provider, {320, 40}, 1.0), -1);
    // The read that raised the cancel is the last one: the flag is noticed before another column
    // is fetched.
    EXPECT_EQ(provider.reads, 50);
    EXPECT_FALSE(item->hasBpm());
    EXPECT_FALSE(item->hasLoudnessImage());
    // Looks on disk as well as at the item's own answer, so a file left behind without being
    // recorded would also be found.
    EXPECT_FALSE(platform::files::exists(item->getLoudnessImageFilePathForScale(1.0)));
}

// A read error ends the pass at once with its status, early, midway or at the last column; the
// tempo detector's thread is stopped and nothing is set or written.
TEST(Loudness, ReadErrorAnswersItsStatusWithoutTempoOrImage) {
    makeTracksFolder();
    for (int failAt : {1, 160, 320}) {
        SCOPED_TRACE(failAt);
        // A new provider and item for each failure point, so the read count starts from zero and
        // no state carries over from the case before.
        MemoryProvider provider(clickTrack(120, 10));
        provider.failAtRead = failAt;
        auto item = MediaItem::init();
        item->setFileName("read-error-" + std::to_string(failAt));
        // The provider's own status must come through unchanged, which lets a caller tell a read
        // error from the -1 of a cancelled pass.
        EXPECT_EQ(item->createLoudnessImage(provider, {320, 40}, 1.0), -39);
        // No further read follows the failed one, so the pass does not retry.
        EXPECT_EQ(provider.reads, failAt);
        EXPECT_FALSE(item->hasBpm());
        EXPECT_FALSE(item->hasLoudnessImage());
    }
}

// The detector is fed beside the read, in pieces of its own size whatever the column length:
// its answer is the one it gives when fed the whole track at once.
TEST(Tempo, FedBesideTheReadAnswersAsFedAtOnce) {
    std::vector<int16_t> audio = clickTrack(123.0, 30.0);
    for (size_t i = 0; i < audio.size(); i += 2) {
        // i counts interleaved samples, so i / 2 is the frame number and both channels of a frame
        // get the same phase.
        double bass = 6000.0 * std::sin(2 * M_PI * 55.0 * double(i / 2) / 44100.0);
        // Both channels take the value computed from the left one. Halving the clicks leaves room
        // for the bass: the sum stays within 16384 + 6000 = 22384, inside the 16-bit range.
        audio[i] = audio[i + 1] = int16_t(std::clamp(audio[i] / 2 + int(bass), -32768, 32767));
    }
    std::vector<float> floats(audio.size());
    // The factor is 1/32768, a power of two, so each 16-bit value converts to float without
    // rounding. That matters because the tempos are later compared for exact equality.
    for (size_t i = 0; i < audio.size(); ++i) floats[i] = float(double(audio[i]) * 3.0517578125e-5);
    soundtouch::BPMDetect reference(2, 44100);
    // The library counts frames, not single values, so the interleaved size is halved.
    reference.inputSamples(floats.data(), int(audio.size() / 2));
    const float expected = MediaItem::roundedTempo(reference.getBpm());
    // Without a tempo from the reference the comparisons below would prove nothing.
    ASSERT_GT(expected, 0.0f);
    // One column of the whole track, columns of several of the detector's pieces, short columns.
    for (uint32_t columns : {1u, 7u, 950u}) {
        SCOPED_TRACE(columns);
        // The 1323000 frames make columns of 1323000, 189000 and 1392 frames for the three counts.
        MemoryProvider provider(audio);
        auto item = MediaItem::init();
        uint32_t n = columns;
        std::vector<float> data;
        float maximum;
        ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
        EXPECT_EQ(n, columns);
        EXPECT_EQ(item->bpm(), expected);
    }
}

// The detector with its correlations made many lags at a time answers what the library's own
// detector answers, to the bit: the tempo and every beat candidate (position and strength), for
// music-like, noisy, silent and short inputs, stereo and mono, however the frames are split.
TEST(Tempo, SideBySideCorrelationsGiveTheLibrarysTempoAndBeats) {
    ASSERT_TRUE(TempoDetector::stepsMatchTheLibrary());
    uint32_t seed = 12345;
    // A generator with a fixed seed, so every run tests the same samples. Unsigned arithmetic
    // wraps as intended; the top 24 bits, less 2^23 and divided by 2^23, give values from -1 up to
    // just below 1, all exact in a float.
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
    };
    struct Case {
        const char* name;
        int channels;
        // Holds interleaved samples, so the number of frames is its size divided by channels.
        std::vector<float> frames;
    };
    std::vector<Case> cases;
    auto fromInt16 = [](const std::vector<int16_t>& v) {
        std::vector<float> f(v.size());
        for (size_t i = 0; i < v.size(); ++i) f[i] = float(v[i]) * 3.0517578125e-5f;
        return f;
    };
    for (double bpm : {92.0, 128.0, 174.0}) {
        std::vector<int16_t> audio = clickTrack(bpm, 40.0);
        for (size_t i = 0; i < audio.size(); i += 2) {
            double bass = 6000.0 * std::sin(2 * M_PI * 55.0 * double(i / 2) / 44100.0);
            // The channels differ on purpose: the clicks have different strengths and the bass has
            // opposite signs, so a detector that used one channel alone would not match the
            // library.
            audio[i] = int16_t(std::clamp(audio[i] / 2 + int(bass), -32768, 32767));
            audio[i + 1] = int16_t(std::clamp(audio[i + 1] / 3 - int(bass), -32768, 32767));
        }
        cases.push_back({"clicks and bass", 2, fromInt16(audio)});
    }
    std::vector<float> noisy(size_t(44100 * 20) * 2);
    for (float& v : noisy) v = 0.5f * noise();
    cases.push_back({"noise", 2, noisy});
    cases.push_back({"silence", 2, std::vector<float>(size_t(44100 * 10) * 2, 0.0f)});
    cases.push_back({"shorter than one update", 2, std::vector<float>(noisy.begin(), noisy.begin() + 2 * 30000)});
    std::vector<float> mono(size_t(44100 * 15));
    // 600 loud samples in every 20000 make 2.205 pulses a second, about 132 per minute, over a
    // quiet noise floor.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = (i % 20000 < 600 ? 0.8f : 0.05f) * noise();
    cases.push_back({"mono pulses", 1, mono});
    for (const Case& c : cases) {
        // 997 is prime, so its pieces drift against any block size a detector works in; 1 << 30
        // exceeds every input, so the whole track goes in at once.
        for (int piece : {1, 997, 16384, 1 << 30}) {
            if (piece == 1 && &c != &cases.front()) continue;  // frame by frame once: it is slow
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const int frames = int(c.frames.size()) / c.channels;
            soundtouch::BPMDetect library(c.channels, 44100);
            // Fed in one step, and in two: decimated, then the decimated samples fed.
            TempoDetector here(c.channels, 44100), inTwoSteps(c.channels, 44100);
            std::vector<float> decimated;
            for (int at = 0; at < frames; at += piece) {
                const int n = std::min(piece, frames - at);
                library.inputSamples(c.frames.data() + size_t(at) * c.channels, n);
                here.inputSamples(c.frames.data() + size_t(at) * c.channels, n);
                // Sized anew for each piece, because the last one may be shorter.
                // decimatedCapacity gives the room needed beforehand, and the count returned by
                // decimate says how many values are passed on.
                decimated.assign(size_t(inTwoSteps.decimatedCapacity(n)), 0.0f);
                const int made = inTwoSteps.decimate(c.frames.data() + size_t(at) * c.channels, n, decimated.data());
                ASSERT_LE(made, int(decimated.size()));
                inTwoSteps.inputDecimated(decimated.data(), made);
            }
            const float expected = library.getBpm();
            // With null pointers getBeats only reports how many beats there are, which gives the
            // size for the second call.
            const int count = library.getBeats(nullptr, nullptr, 0);
            // One element more than needed keeps the vectors from being empty when there are no
            // beats. It stays zero on both sides and is part of the comparison, so a write one
            // past the count would show.
            std::vector<float> pos(size_t(count) + 1), strength(size_t(count) + 1);
            library.getBeats(pos.data(), strength.data(), count);
            for (TempoDetector* detector : {&here, &inTwoSteps}) {
                SCOPED_TRACE(detector == &here ? "in one step" : "in two steps");
                const float got = detector->getBpm();
                // Compares the bytes, not the values: == would let 0.0 and -0.0 pass as the same.
                EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << expected << " " << got;
                // Ends the test on a mismatch, since the buffers below are sized for the library's
                // count.
                ASSERT_EQ(detector->getBeats(nullptr, nullptr, 0), count);
                std::vector<float> pos2(pos.size()), strength2(pos.size());
                detector->getBeats(pos2.data(), strength2.data(), count);
                EXPECT_EQ(std::memcmp(pos.data(), pos2.data(), pos.size() * sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(strength.data(), strength2.data(), pos.size() * sizeof(float)), 0);
            }
            // Only the first case, 40 seconds in stereo, is fed frame by frame and passes this
            // length. It must yield real beats, or the comparisons could succeed on empty lists.
            if (piece == 1 && c.frames.size() > 44100 * 2 * 30) {
                EXPECT_GT(count, 10);
            }
        }
    }
}

TEST(Tempo, RoundingTable) {
    struct Case {
        float in, out;
    } cases[] = {{127.4f, 127.0f}, {127.5f, 127.5f}, {127.6f, 128.0f}, {128.0f, 128.0f}, {89.5f, 89.5f}, {174.49f, 174.0f}};
    for (auto c : cases) EXPECT_EQ(MediaItem::roundedTempo(c.in), c.out) << c.in;
}

TEST(Tempo, NoTempoLeavesBpmUnchanged) {
    MemoryProvider provider(std::vector<int16_t>(44100 * 2 * 3, 0));
    auto item = MediaItem::init();
    // Silence gives the detector no tempo, so a value set beforehand must survive the pass and not
    // be overwritten with zero.
    item->setBpm(99.0f);
    uint32_t n = 50;
    std::vector<float> data;
    float maximum;
    ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
    EXPECT_EQ(item->bpm(), 99.0f);
}

TEST(Tempo, ClickTracksWithinHalfABeatPerMinute) {
    int exact = 0, octave = 0;
    for (double bpm : {70.0, 90.0, 120.0, 128.0, 140.0, 174.0}) {
        MemoryProvider provider(clickTrack(bpm, 20));
        auto item = MediaItem::init();
        uint32_t n = 400;
        std::vector<float> data;
        float maximum;
        ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
        float got = item->bpm();
        // For 70 BPM an answer of 70.5 is still exact, while 140 misses by 70 and is then matched
        // as the double.
        bool isExact = std::fabs(got - bpm) <= 0.5;
        // Octave and other whole-ratio errors (x2, x1/2, x1/3) are counted apart.
        bool isOctave = !isExact && (std::fabs(got - 2 * bpm) <= 1.0 || std::fabs(got - bpm / 2) <= 0.5 ||
                                     std::fabs(got - bpm / 3) <= 0.5);
        exact += isExact;
        octave += isOctave;
        std::printf("click track %.0f BPM: detected %.2f%s\n", bpm, got, isExact ? "" : isOctave ? " (octave)" : " (wrong)");
        EXPECT_TRUE(isExact || isOctave) << bpm << " -> " << got;
    }
    std::printf("tempo: %d exact, %d octave errors of 6\n", exact, octave);
    // Each track must come out exact or at a whole ratio, and of the six at most one may be the
    // latter.
    EXPECT_GE(exact, 5);
}
