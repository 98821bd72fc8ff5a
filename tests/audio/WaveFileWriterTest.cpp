/*
 * Runs WaveFileWriter and repairWaveLeftOpen on real files and judges the result by raw bytes and
 * by outside readers such as soxi and python3. A writer is created on a path, fed through
 * writeAsync, which hands frames to a ring, and closed. The tests look at the finished file,
 * framesWritten and closedPath only after close. Failures are followed along the same path: from
 * create, from writeAsync, or from close and the error handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/audio/RenderThread.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/audio/WaveLeftOpen.h"
#include "platform/foundation/Files.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/RenderAllocationHook.h"

using namespace platform;

namespace {

// A ramp that tells frames and channels apart: frame 0 is -32768 on the left and -31768 on the
// right, and each frame adds 7. It repeats only after 65536 frames, more than the 44100 written
// below, so a lost, shifted or doubled block shows.
int16_t sampleAt(uint64_t f, int c) { return int16_t((f * 7 + uint64_t(c) * 1000) % 65536 - 32768); }

// A file the writer left open, in each state a kill can leave it in, and files of other forms:
// the sizes are set to the whole frames that follow the header; nothing else is touched.
TEST(WaveFileWriter, AFileLeftOpenHasItsSizesSetToTheWholeFramesItHolds) {
    qvtest::TempDir dir;
    // Builds on the writer's own header and overwrites just the two size fields: the RIFF size at
    // byte 4 and the data size at byte 40. In a finished file the first is the second plus 36.
    auto header = [](uint32_t riffSize, uint32_t dataSize) {
        uint8_t h[44];
        makeWaveHeader(h, 0);
        std::memcpy(h + 4, &riffSize, 4);
        std::memcpy(h + 40, &dataSize, 4);
        return std::string(reinterpret_cast<const char*>(h), 44);
    };
    // A frame is two 16-bit samples, 4 bytes, so this is 1000 frames or 4000 bytes.
    const std::string frames(4 * 1000, '\x11');
    std::string mono = header(36, 0);
    // Byte 22 is the low byte of the channel count. One channel is not the form this writer makes,
    // so the file must be left alone although its sizes are zero.
    mono[22] = 1;
    struct Case {
        const char* what;
        std::string bytes;
        WaveLeftOpen expected;
        std::string after;  // the file's bytes afterwards; "" when removed or the same
    } cases[] = {
        {"killed before its first patch", header(36, 0) + frames, WaveLeftOpen::Repaired, header(36 + 4000, 4000) + frames},
        {"a patch behind", header(36 + 400, 400) + frames, WaveLeftOpen::Repaired, header(36 + 4000, 4000) + frames},
        {"a part of a frame at the end", header(36, 0) + frames + "\x01\x02", WaveLeftOpen::Repaired,
         header(36 + 4000, 4000) + frames},
        {"closed", header(36 + 4000, 4000) + frames, WaveLeftOpen::Whole, ""},
        {"the header alone", header(36, 0), WaveLeftOpen::NoAudio, ""},
        {"a part of the header", header(36, 0).substr(0, 20), WaveLeftOpen::NoAudio, ""},
        {"nothing", "", WaveLeftOpen::NoAudio, ""},
        {"another form", mono + frames, WaveLeftOpen::NotOurs, ""},
        {"not a WAVE", "ID3" + frames, WaveLeftOpen::NotOurs, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("left.wav");
        ASSERT_TRUE(files::writeAtomically(path, c.bytes));
        uint64_t held = 0;
        std::string error;
        EXPECT_EQ(repairWaveLeftOpen(path, &held, &error), c.expected) << error;
        // With an empty `after` the bytes must be exactly those written. In the part-of-a-frame
        // case 4002 bytes follow the header, and the 2 that fill no frame must be gone.
        EXPECT_EQ(qvtest::readFile(path), c.after.empty() ? c.bytes : c.after);
        EXPECT_EQ(held, c.expected == WaveLeftOpen::Repaired || c.expected == WaveLeftOpen::Whole ? 1000u : 0u);
    }
    // A link is never followed.
    ASSERT_TRUE(files::writeAtomically(dir.file("target.wav"), header(36, 0) + frames));
    ASSERT_EQ(::symlink(dir.file("target.wav").c_str(), dir.file("link.wav").c_str()), 0);
    EXPECT_EQ(repairWaveLeftOpen(dir.file("link.wav")), WaveLeftOpen::NotOurs);
    // The target still has its zero sizes, although the first case above shows that the same bytes
    // are repaired when the path names the file directly.
    EXPECT_EQ(qvtest::readFile(dir.file("target.wav")), header(36, 0) + frames);
}

// From its creation to its close the file is marked as being written, for this process and for
// another (flock(1) asks as another program would); a file nobody writes is not.
TEST(WaveFileWriter, AFileIsMarkedAsBeingWrittenUntilItIsClosed) {
    qvtest::TempDir dir;
    std::string path = dir.file("mix.wav");
    // -s asks for a shared lock and -n fails at once instead of waiting, so a non-zero exit means
    // that someone holds an exclusive lock on the file.
    const std::string otherProcess = "flock -n -s '" + path + "' true";
    WaveFileWriter w;
    ASSERT_EQ(w.create(path), kAudioNoErr);
    EXPECT_TRUE(files::isBeingWritten(path));
    if (qvtest::haveProgram("flock")) {
        EXPECT_NE(qvtest::runCommand(otherProcess), 0);
    }
    ASSERT_EQ(w.close(), kAudioNoErr);
    EXPECT_FALSE(files::isBeingWritten(path));
    if (qvtest::haveProgram("flock")) {
        EXPECT_EQ(qvtest::runCommand(otherProcess), 0);
    }
    EXPECT_FALSE(files::isBeingWritten(dir.file("missing.wav")));
}

// Where the file is as it is closed: where it was made; at its new place when its folder (given
// through a link, which changes nothing) was renamed meanwhile; nowhere when it was removed. A
// moved file holds every frame under a header that counts them.
TEST(WaveFileWriter, TheClosedFileIsWhereItWasMadeWhereItWasMovedOrNowhere) {
    enum class Then { Stays, FolderRenamed, Removed };
    for (Then then : {Then::Stays, Then::FolderRenamed, Then::Removed}) {
        SCOPED_TRACE(int(then));
        qvtest::TempDir dir;
        // The temporary folder may itself lie behind a link. The path reported after a move is
        // compared with links resolved, while an unmoved file is expected under the path exactly
        // as it was given.
        const std::string real = std::filesystem::canonical(dir.path()).string();
        ASSERT_TRUE(files::createDirectory(dir.file("a")));
        ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);
        const std::string path = dir.file("link/mix.wav");
        WaveFileWriter w;
        ASSERT_EQ(w.create(path), kAudioNoErr);
        std::vector<int16_t> frames(2 * 4410, 1000);
        ASSERT_EQ(w.writeAsync(frames.data(), 4410), kAudioNoErr);
        if (then == Then::FolderRenamed) {
            // The link still points at "a", so after this the path given to create no longer leads
            // to the file.
            ASSERT_EQ(::rename(dir.file("a").c_str(), dir.file("b").c_str()), 0);
        } else if (then == Then::Removed) {
            ASSERT_TRUE(files::remove(dir.file("a")));
        }
        // Writing goes on after the move or removal and must still succeed. Together the two
        // writes make 8820 frames, so the moved file is 44 + 8820 * 4 = 35324 bytes long.
        ASSERT_EQ(w.writeAsync(frames.data(), 4410), kAudioNoErr);
        ASSERT_EQ(w.close(), kAudioNoErr);
        switch (then) {
            case Then::Stays: EXPECT_EQ(w.closedPath(), path); break;
            case Then::FolderRenamed: {
                EXPECT_EQ(w.closedPath(), real + "/b/mix.wav");
                std::string out;
                ASSERT_EQ(qvtest::runCommand("soxi -s '" + w.closedPath() + "'", &out), 0) << out;
                EXPECT_EQ(out, "8820\n");
                EXPECT_EQ(files::size(w.closedPath()).value_or(0), 44u + 8820u * 4u);
                break;
            }
            case Then::Removed: EXPECT_EQ(w.closedPath(), ""); break;
        }
    }
}

TEST(WaveFileWriter, RingWritesReadBackWithStandardReaders) {
    qvtest::TempDir dir;
    std::string path = dir.file("mix.wav");
    WaveFileWriter w;
    ASSERT_EQ(w.create(path, 8192), kAudioNoErr);
    EXPECT_EQ(w.writeAsync(nullptr, 0), kAudioNoErr);  // priming write
    // A producer thread playing the render thread: blocks of 512 frames, 44100 frames in all.
    std::vector<int16_t> block(512 * 2);
    uint64_t written = 0;
    qvtest::RenderAllocationCounter allocations;
    std::thread producer([&] {
        // Marks the producer as a render thread. Without it the allocation hook would ignore this
        // thread and the zero below would prove nothing.
        platform::RenderThreadScope render;
        while (written < 44100) {
            // 86 full blocks make 44032 frames, so the last block holds the remaining 68.
            uint32_t n = uint32_t(std::min<uint64_t>(512, 44100 - written));
            for (uint32_t i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c) block[2 * i + c] = sampleAt(written + i, c);
            OSStatus st = w.writeAsync(block.data(), n);
            // A refused block is not taken in part, so `written` stays put and the same frames are
            // built and offered again. Refusals are therefore harmless to the file's content,
            // which is compared in full below.
            if (st == kAudioErrOverflow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a test may wait; the render thread never does
                continue;
            }
            ASSERT_EQ(st, kAudioNoErr);
            written += n;
        }
    });
    producer.join();
    EXPECT_EQ(allocations.allocations(), 0u);
    ASSERT_EQ(w.close(), kAudioNoErr);
    EXPECT_EQ(w.framesWritten(), 44100u);

    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                                 "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\" '" +
                                     path + "'",
                                 &out),
              0)
        << out;
    EXPECT_EQ(out, "2 2 44100 44100\n");
    ASSERT_EQ(qvtest::runCommand("soxi -D '" + path + "'", &out), 0);
    EXPECT_EQ(std::stod(out), 1.0);
    ASSERT_EQ(qvtest::runCommand("soxi -t -r -c -b '" + path + "' | tr '\\n' ' '", &out), 0);
    // The canonical 44-byte header, then exactly the samples.
    std::vector<int16_t> raw = qvtest::readRaw(path);
    // The 44-byte header reads as 22 16-bit values, so frame f begins at index 22 + 2 * f.
    ASSERT_EQ(raw.size(), 22u + 44100u * 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 4), "RIFF");
    // Mismatches are folded into one flag and the loop ends early, so a broken file gives one
    // failure instead of up to 88200.
    bool same = true;
    for (uint64_t f = 0; f < 44100 && same; ++f)
        for (int c = 0; c < 2; ++c) same = same && raw[22 + f * 2 + c] == sampleAt(f, c);
    EXPECT_TRUE(same);
}

TEST(WaveFileWriter, OverflowDropsAndCounts) {
    qvtest::TempDir dir;
    WaveFileWriter w;
    ASSERT_EQ(w.create(dir.file("x.wav"), 1024), kAudioNoErr);
    std::vector<int16_t> big(4096 * 2, 1);
    // The block is refused as a whole: all 4096 frames count as dropped, and the writer stays
    // usable for the smaller block that follows.
    EXPECT_EQ(w.writeAsync(big.data(), 4096), kAudioErrOverflow);  // larger than the whole ring
    EXPECT_EQ(w.droppedFrames(), 4096u);
    EXPECT_EQ(w.writeAsync(big.data(), 100), kAudioNoErr);
    EXPECT_EQ(w.close(), kAudioNoErr);
    EXPECT_EQ(w.framesWritten(), 100u);
    EXPECT_EQ(w.writeAsync(big.data(), 10), kAudioErrNotOpen);
}

TEST(WaveFileWriter, StopsAtTheSizeLimitWithAValidFile) {
    qvtest::TempDir dir;
    std::string path = dir.file("limit.wav");
    WaveFileWriter w;
    std::atomic<OSStatus> reported{0};
    w.setErrorHandler([&](OSStatus s) { reported = s; });
    // Set before create, so the limit is in force from the first frame.
    w.setDataLimitForTesting(1000 * 4 + 2);  // whole frames only: 1000
    ASSERT_EQ(w.create(path, 4096), kAudioNoErr);
    std::vector<int16_t> block(600 * 2, 3);
    EXPECT_EQ(w.writeAsync(block.data(), 600), kAudioNoErr);
    // Of these 600 frames only 400 fit below the limit of 1000, and the other 200 are counted as
    // dropped. The call itself still succeeds; the limit shows in the result of close and in the
    // error handler.
    EXPECT_EQ(w.writeAsync(block.data(), 600), kAudioNoErr);
    EXPECT_EQ(w.close(), kAudioErrFileTooLarge);
    EXPECT_EQ(reported.load(), kAudioErrFileTooLarge);
    EXPECT_TRUE(w.reachedSizeLimit());
    EXPECT_EQ(w.framesWritten(), 1000u);
    EXPECT_EQ(w.droppedFrames(), 200u);
    std::string out;
    ASSERT_EQ(qvtest::runCommand("soxi -s '" + path + "'", &out), 0) << out;
    EXPECT_EQ(out, "1000\n");
    // The largest data size must be a whole number of 4-byte frames, and with the 36 header bytes
    // that the RIFF size also counts it must fit that field's 32 bits.
    EXPECT_EQ(WaveFileWriter::kMaxDataBytes % 4, 0u);
    EXPECT_LE(WaveFileWriter::kMaxDataBytes + 36, 0xFFFFFFFFull);
}

TEST(WaveFileWriter, CreateFailureIsReported) {
    WaveFileWriter w;
    EXPECT_EQ(w.create("/nonexistent-dir/x.wav"), kAudioErrCreate);
    EXPECT_FALSE(w.isOpen());
    int16_t s[2] = {0, 0};
    EXPECT_EQ(w.writeAsync(s, 1), kAudioErrNotOpen);
}

TEST(WaveFileWriter, WriteErrorsAreReported) {
    // On Linux this device can be opened for writing, but each write fails as if the disk were
    // full.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    WaveFileWriter w;
    std::atomic<OSStatus> reported{0};
    w.setErrorHandler([&](OSStatus s) { reported = s; });
    OSStatus st = w.create("/dev/full", 4096);
    if (st != kAudioNoErr) {
        EXPECT_EQ(st, kAudioErrWrite);  // the header itself did not fit
        return;
    }
    std::vector<int16_t> block(1024 * 2, 5);
    // The result is ignored because accepting frames into the ring says nothing about the disk.
    // close has to report the failed write.
    w.writeAsync(block.data(), 1024);
    EXPECT_EQ(w.close(), kAudioErrWrite);
}

}  // namespace
