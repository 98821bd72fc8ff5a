#include <gtest/gtest.h>

#include <filesystem>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/SoundTouchSampleBuffer.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/AudioSource/FakeProvider.h"

using qvtest::TempDir;

namespace {

// A WAVE file whose header promises more frames than its data holds.
std::string truncatedWave(const TempDir& dir, const std::string& name, int frames, int missingFrames) {
    // The input rate is given too: sox counts "Ns" at the null input's rate.
    std::string path = dir.file(name);
    std::string out;
    EXPECT_EQ(qvtest::runCommand("sox -r 44100 -n -r 44100 -c 2 -b 16 '" + path + "' synth " +
                                     std::to_string(frames) + "s sine 440 vol 0.5",
                                 &out),
              0)
        << out;
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - size_t(missingFrames) * 4);
    return path;
}

TEST(ExtendedAudioFileProvider, LengthIsTheDecodableLength) {
    TempDir dir;
    // Cut WAVE files: FFmpeg already reports what the data holds. Short ones are tested from
    // their first frame (a test span before the start would make the count negative).
    struct Case {
        const char* what;
        int frames;          // the header's count
        int missing;         // frames cut off the end of the data
        int64_t expected;    // the provider's count
    } cases[] = {
        {"whole file", 100000, 0, 100000},
        {"end cut short", 100000, 3000, 97000},
        {"end cut by more than the test span", 100000, 9000, 91000},
        {"shorter than the test span", 3000, 0, 3000},
        {"short and cut", 6000, 2500, 3500},
        {"three frames", 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = truncatedWave(dir, std::string("t") + std::to_string(c.frames) + "_" +
                                                  std::to_string(c.missing) + ".wav",
                                         c.frames, c.missing);
        ExtendedAudioFileProvider p;
        ASSERT_EQ(p.openFile(path), 0);
        EXPECT_EQ(p.totalFrameCount(), c.expected);
        EXPECT_DOUBLE_EQ(p.totalDuration(), double(c.expected) / 44100.0);
        EXPECT_EQ(p.currentFrameIndex(), 0);
        EXPECT_TRUE(p.isAudioFileValid());
    }
}

TEST(ExtendedAudioFileProvider, RemainderTestRemovesFramesThatDoNotDecode) {
    // An MP3 whose end is cut off: its header still promises every frame.
    TempDir dir;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("sox -r 44100 -n -r 44100 -c 2 -b 16 '" + dir.file("s.wav") +
                                     "' synth 3 sine 440 vol 0.5 && ffmpeg -v error -y -i '" + dir.file("s.wav") +
                                     "' -c:a libmp3lame -b:a 128k '" + dir.file("cut.mp3") + "'",
                                 &out),
              0)
        << out;
    std::string path = dir.file("cut.mp3");
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1500);  // about 0.09 s
    const int64_t decodable = int64_t(qvtest::ffmpegReference(path, dir.path()).size() / 2);
    // The reader decodes the end at open: its length is already the decodable one, and the
    // provider's own test of the end finds nothing more to remove.
    platform::AudioFileReader reader;
    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(reader.lengthFrames(), decodable);
    ExtendedAudioFileProvider p;
    ASSERT_EQ(p.openFile(path), 0);
    EXPECT_EQ(p.remainder(), 0);
    EXPECT_EQ(p.totalFrameCount(), decodable);
    EXPECT_DOUBLE_EQ(p.totalDuration(), double(decodable) / 44100.0);
    // The reads after the test start at frame 0 again.
    std::vector<int16_t> buf(1000 * 2);
    uint32_t n = 1000;
    ASSERT_EQ(p.readAudioSampleFrames(&n, buf.data()), 0);
    EXPECT_EQ(p.currentFrameIndex(), 1000);
}

// MP3 files cut to a part of their bytes: the container (its frame-count header) still reports
// the whole four minutes. The reader finds an end within about a minute and a half of the
// promised one itself; farther off it keeps the promise and the provider's search finds the end.
// Either way the track ends where its audio ends, to within a few milliseconds, and the reads
// there deliver it to its last frame.
TEST(ExtendedAudioFileProvider, AnMp3CutFarShortOfItsReportedLengthEndsWhereItsAudioEnds) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=240' -ac 2 -ar 44100 "
                                 "-c:a libmp3lame -b:a 128k '" + dir.file("full.mp3") + "'",
                                 &out),
              0)
        << out;
    const struct {
        double part;
        bool readerFindsTheEnd;
    } cases[] = {{0.3, false}, {0.05, false}, {0.9, true}};
    for (const auto& c : cases) {
        const double part = c.part;
        SCOPED_TRACE(part);
        std::string path = dir.file("cut" + std::to_string(int(part * 100)) + ".mp3");
        std::filesystem::copy_file(dir.file("full.mp3"), path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(path, size_t(double(std::filesystem::file_size(path)) * part));
        const int64_t decodable = int64_t(qvtest::ffmpegReference(path, dir.path()).size() / 2);
        platform::AudioFileReader reader;
        ASSERT_EQ(reader.open(path), 0);
        if (c.readerFindsTheEnd)
            EXPECT_EQ(reader.lengthFrames(), decodable);
        else
            ASSERT_GT(reader.lengthFrames() - decodable, 44100 * 100) << "the header promises four minutes";
        ExtendedAudioFileProvider p;
        ASSERT_EQ(p.openFile(path), 0);
        EXPECT_NEAR(double(p.totalFrameCount()), double(decodable), 2048.0);
        EXPECT_NEAR(p.totalDuration(), double(decodable) / 44100.0, 0.05);
        // Reading the last second gets (nearly) all of it.
        ASSERT_EQ(p.seekToRelativePosition(p.positionOfFrame(p.totalFrameCount() - 44100)), 0);
        std::vector<int16_t> buf(44100 * 2);
        uint32_t n = 44100;
        ASSERT_EQ(p.readAudioSampleFrames(&n, buf.data()), 0);
        EXPECT_GT(n, 44100u - 2048u);
        EXPECT_EQ(p.currentFrameIndex(), 0 + int64_t(p.totalFrameCount() - 44100 + n));
    }
}

TEST(ExtendedAudioFileProvider, PositionsSeeksAndReads) {
    TempDir dir;
    std::string path = qvtest::makeWithSox(dir, "mono.wav", "-r 22050 -c 1 -b 16", "synth 1.5 sine 300-900 vol 0.7");
    std::vector<int16_t> ref = qvtest::ffmpegReference(path, dir.path(), true);
    ExtendedAudioFileProvider p;
    ASSERT_EQ(p.openFile(path), 0);
    const int64_t count = p.totalFrameCount();
    ASSERT_EQ(count, int64_t(ref.size() / 2));
    EXPECT_EQ(p.channels(), 2u);  // mono is delivered as stereo
    EXPECT_EQ(p.format()->mChannelsPerFrame, 1u);
    EXPECT_EQ(p.format()->mSampleRate, 22050.0);
    EXPECT_DOUBLE_EQ(p.positionOfFrame(count), 1.0);

    // A seek by relative position, then reads that continue the stream exactly.
    ASSERT_EQ(p.seekToRelativePosition(0.25), 0);
    const int64_t at = p.frameAtRelativePosition(0.25);
    EXPECT_EQ(p.currentFrameIndex(), at);
    std::vector<int16_t> buf(4000 * 2);
    for (int i = 0; i < 3; ++i) {
        uint32_t n = 4000;
        ASSERT_EQ(p.readAudioSampleFrames(&n, buf.data()), 0);
        ASSERT_EQ(n, 4000u);
        const int64_t from = at + i * 4000;
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), ref.begin() + from * 2)) << "read " << i;
    }
    EXPECT_EQ(p.currentFrameIndex(), at + 12000);

    // A short read at the end advances by what was delivered only.
    p.seekToRelativePosition(p.positionOfFrame(count - 300));
    uint32_t n = 1000;
    ASSERT_EQ(p.readAudioSampleFrames(&n, buf.data()), 0);
    EXPECT_EQ(n, 300u);
    EXPECT_EQ(p.currentFrameIndex(), count);

    // At 1.0 the index is the frame count and reads deliver nothing, without error.
    ASSERT_EQ(p.seekToRelativePosition(1.0), 0);
    EXPECT_EQ(p.currentFrameIndex(), count);
    n = 1000;
    EXPECT_EQ(p.readAudioSampleFrames(&n, buf.data()), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p.currentFrameIndex(), count);

    p.closeFile();
    EXPECT_FALSE(p.isAudioFileValid());
    EXPECT_EQ(p.totalFrameCount(), 0);
    n = 10;
    EXPECT_NE(p.readAudioSampleFrames(&n, buf.data()), 0);
    EXPECT_EQ(n, 0u);
}

TEST(ExtendedAudioFileProvider, FailedOpenLeavesAnEmptyTrack) {
    TempDir dir;
    ExtendedAudioFileProvider p;
    EXPECT_EQ(p.openFile(dir.file("none.mp3")), platform::kAudioErrFileOpen);
    EXPECT_FALSE(p.isAudioFileValid());
    EXPECT_EQ(p.totalFrameCount(), 0);
    // An empty track has no length to divide by: every frame is at position 0.
    EXPECT_EQ(p.positionOfFrame(5), 0.0);
    EXPECT_EQ(p.currentPosition(), 0.0);
    EXPECT_EQ(p.frameAtRelativePosition(0.5), 0);
}

TEST(AudioProviderBase, PositionArithmetic) {
    FakeProvider three(3);
    EXPECT_EQ(three.frameAtRelativePosition(0.5), 1);
    EXPECT_DOUBLE_EQ(three.positionOfFrame(3), 1.0);
    // Positions made from frames map back to the same frames, whatever the rounding.
    for (int64_t count : {3, 7, 44100, 1234567, 13230000}) {
        FakeProvider p(count);
        for (int64_t f : {int64_t(0), int64_t(1), count / 3, count / 2 + 1, count - 1, count})
            EXPECT_EQ(p.frameAtRelativePosition(p.positionOfFrame(f)), f) << count << " " << f;
    }
    AudioProviderBase base;
    EXPECT_EQ(base.openFile("x"), -1);
    uint32_t n = 5;
    int16_t buf[10];
    EXPECT_EQ(base.readAudioSampleFrames(&n, buf), -1);
    EXPECT_FALSE(base.isAudioFileValid());
}

}  // namespace
