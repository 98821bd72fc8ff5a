#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/support/CodecTable.h"

using namespace platform;
using qvtest::TempDir;

namespace {

struct Fixture {
    const char* name;
    const char* make;  // shell command; {dir} is the temporary folder
    bool mono;
    bool lossy;
    double sourceRate;
    uint32_t sourceChannels;
    // Seeks reproduce the sequential stream bit for bit. Not so for AAC with perceptual noise
    // substitution: the decoder fills those bands from a random generator whose state a seek
    // cannot restore, so windows there agree only to within that noise.
    bool exactSeeks = true;
    bool pcm = true;  // lossless and stored as PCM (a FLAC file is lossless but compressed)
};

// Sources: stereo with different content per channel, so a swapped or duplicated channel shows.
const Fixture kFixtures[] = {
    {"stereo44.wav", "sox -n -r 44100 -c 2 -b 16 {dir}/stereo44.wav synth 2.3 sine 440 whitenoise vol 0.6", false,
     false, 44100, 2},
    {"mono22.wav", "sox -n -r 22050 -c 1 -b 16 {dir}/mono22.wav synth 2.1 sine 200-5000 vol 0.8", true, false, 22050,
     1},
    // Plain WAVE files of engine frames are read without FFmpeg: mono, and one whose header has
    // a tag list before the data and an odd number of frames.
    {"mono44.wav", "sox -n -r 44100 -c 1 -b 16 {dir}/mono44.wav synth 2.05 sine 300-3000 vol 0.7", true, false, 44100,
     1},
    {"tagged.wav", "sox -n -r 44100 -c 2 -b 16 {dir}/src.wav synth 1.70001 pinknoise sine 500 vol 0.5 && "
                   "ffmpeg -v error -y -i {dir}/src.wav -metadata title=Tagged -c:a pcm_s16le {dir}/tagged.wav",
     false, false, 44100, 2},
    {"stereo48.wav", "sox -n -r 48000 -c 2 -b 16 {dir}/stereo48.wav synth 2.2 sine 1000 pinknoise vol 0.7", false,
     false, 48000, 2},
    {"surround.wav", "sox -n -r 44100 -c 6 -b 16 {dir}/surround.wav synth 1.2 sine 300 sine 500 sine 700 sine 900 "
                     "sine 1100 sine 1300 vol 0.3",
     false, false, 44100, 6},
    // FLAC: frames arrive in order and seeks stay exact.
    {"track.flac", "sox -n -r 44100 -c 2 -b 16 {dir}/src.wav synth 4.3 sine 440 pinknoise vol 0.6 && "
                   "ffmpeg -v error -y -i {dir}/src.wav -c:a flac {dir}/track.flac",
     false, false, 44100, 2, true, false},
    {"track.mp3", "sox -n -r 44100 -c 2 -b 16 {dir}/src.wav synth 3.1 sine 440 sine 660 vol 0.5 && "
                  "ffmpeg -v error -y -i {dir}/src.wav -c:a libmp3lame -b:a 160k {dir}/track.mp3",
     false, true, 44100, 2},
    {"track.m4a", "sox -n -r 48000 -c 2 -b 16 {dir}/src48.wav synth 3.2 sine 330 sine 550 vol 0.5 && "
                  "ffmpeg -v error -y -i {dir}/src48.wav -c:a aac -aac_pns 0 -b:a 160k {dir}/track.m4a",
     false, true, 48000, 2},
    {"noise.m4a", "sox -n -r 44100 -c 2 -b 16 {dir}/src.wav synth 2.5 sine 330 pinknoise vol 0.5 && "
                  "ffmpeg -v error -y -i {dir}/src.wav -c:a aac -b:a 128k {dir}/noise.m4a",
     false, true, 44100, 2, false},
};

std::string expand(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
    return s;
}

std::vector<int16_t> readAll(AudioFileReader& r, uint32_t chunk) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(size_t(chunk) * 2);
    for (;;) {
        uint32_t n = chunk;
        EXPECT_EQ(r.read(&n, buf.data()), kAudioNoErr);
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(n) * 2);
    }
    return out;
}

class ReaderFormats : public ::testing::TestWithParam<Fixture> {};

TEST_P(ReaderFormats, DecodesLikeFfmpegAndSeeksFrameAccurately) {
    const Fixture& fx = GetParam();
    TempDir dir;
    std::string out;
    ASSERT_EQ(qvtest::runCommand(expand(fx.make, dir.path()), &out), 0) << out;
    std::string path = dir.file(fx.name);
    std::vector<int16_t> ref = qvtest::ffmpegReference(path, dir.path(), fx.mono);
    ASSERT_GT(ref.size(), 44100u);

    AudioFileReader reader;
    ASSERT_EQ(reader.open(path), kAudioNoErr);
    EXPECT_EQ(reader.fileDataFormat().mSampleRate, fx.sourceRate);
    EXPECT_EQ(reader.fileDataFormat().mChannelsPerFrame, fx.sourceChannels);
    std::vector<int16_t> seq = readAll(reader, 1000);
    const int64_t refFrames = int64_t(ref.size() / 2);
    if (!fx.lossy) {
        if (fx.pcm) {
            EXPECT_EQ(reader.fileDataFormat().mFormatID, kAudioFormatLinearPCM);
            EXPECT_EQ(reader.fileDataFormat().mBitsPerChannel, 16u);
        }
        EXPECT_EQ(reader.lengthFrames(), refFrames);
        ASSERT_EQ(seq.size(), ref.size());
        EXPECT_TRUE(seq == ref) << "decoded samples differ from ffmpeg's";
    } else {
        // The container's length is an estimate for compressed audio; the decoded stream is not.
        EXPECT_NEAR(double(reader.lengthFrames()), double(refFrames), 4096.0);
        EXPECT_NEAR(double(seq.size() / 2), double(refFrames), 64.0);
        size_t n = std::min(seq.size(), ref.size());
        EXPECT_GT(qvtest::correlation(seq.data(), ref.data(), n), 0.999);
    }

    // Random windows after seeks equal the sequential stream, wherever they land.
    std::mt19937 rng(42);
    const int64_t frames = int64_t(seq.size() / 2);
    std::vector<int64_t> starts = {0, 1, frames - 1, frames - 5000, frames / 2, 4095, 4096, 16383};
    for (int i = 0; i < 16; ++i) starts.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1)(rng));
    std::shuffle(starts.begin(), starts.end(), rng);
    std::vector<int16_t> buf(8192 * 2);
    for (int64_t start : starts) {
        start = std::clamp<int64_t>(start, 0, frames - 1);
        uint32_t n = uint32_t(std::uniform_int_distribution<int>(1, 8192)(rng));
        ASSERT_EQ(reader.seek(start), kAudioNoErr);
        EXPECT_EQ(reader.tell(), start);
        ASSERT_EQ(reader.read(&n, buf.data()), kAudioNoErr);
        uint32_t expected = uint32_t(std::min<int64_t>(n, frames - start));
        ASSERT_EQ(n, expected) << "at " << start;
        if (fx.exactSeeks) {
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + ptrdiff_t(n) * 2, seq.begin() + start * 2))
                << fx.name << ": window at frame " << start << " of " << n << " frames differs";
        } else {
            if (n > 256) {
                EXPECT_GT(qvtest::correlation(buf.data(), seq.data() + start * 2, size_t(n) * 2), 0.99);
            }
        }
        EXPECT_EQ(reader.tell(), start + n);
    }

    // Past the end: no frames, no error.
    ASSERT_EQ(reader.seek(frames + 10), kAudioNoErr);
    uint32_t n = 100;
    EXPECT_EQ(reader.read(&n, buf.data()), kAudioNoErr);
    EXPECT_EQ(n, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderFormats, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

TEST(AudioFileReader, ReportsErrorsAsStatuses) {
    TempDir dir;
    AudioFileReader reader;
    EXPECT_EQ(reader.open(dir.file("missing.wav")), kAudioErrFileOpen);
    EXPECT_FALSE(reader.isOpen());

    std::string text = dir.file("notes.wav");
    ASSERT_EQ(qvtest::runCommand("printf 'just some words, not audio at all\\n' > '" + text + "'"), 0);
    OSStatus st = reader.open(text);
    EXPECT_TRUE(st == kAudioErrFileOpen || st == kAudioErrUnsupported) << statusText(st);
    EXPECT_FALSE(reader.isOpen());

    uint32_t n = 10;
    int16_t buf[20];
    EXPECT_EQ(reader.read(&n, buf), kAudioErrNotOpen);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reader.seek(0), kAudioErrNotOpen);

    std::string wav = qvtest::makeWithSox(dir, "short.wav", "-r 44100 -c 2 -b 16", "synth 0.1 sine 440");
    ASSERT_EQ(reader.open(wav), kAudioNoErr);
    EXPECT_EQ(reader.seek(-1), kAudioErrSeek);
    EXPECT_EQ(reader.lengthFrames(), 4410);
    EXPECT_EQ(statusText(kAudioErrFileOpen), "!opn");
}

// WAVE files with more channels than any standard layout has (no channel mask) used to be refused
// as undecodable: the resampler knows no layout of 9, 32, 63 or 64 channels, and takes no more
// than 64. Each channel is now mixed into one side in turn (first left, second right ...), each
// side the average of its channels. Every channel holds a level of its own, so a channel dropped,
// or sent to the wrong side, moves a side's level.
TEST(AudioFileReader, ChannelsBeyondEveryStandardLayoutAreMixedDownToTwo) {
    TempDir dir;
    for (int channels : {9, 32, 63, 64, 65, 100}) {
        SCOPED_TRACE(channels);
        const std::string path = dir.file(std::to_string(channels) + ".wav");
        ASSERT_EQ(qvtest::runCommand("python3 -c \"import struct, sys, wave\n"
                                     "n = int(sys.argv[2]); w = wave.open(sys.argv[1], 'wb')\n"
                                     "w.setnchannels(n); w.setsampwidth(2); w.setframerate(44100)\n"
                                     "w.writeframes(struct.pack('<%dh' % n, *[100 * (c + 1) for c in range(n)]) * 4410)\" '" +
                                     path + "' " + std::to_string(channels)),
                  0);
        double left = 0, right = 0;
        for (int c = 0; c < channels; ++c) (c % 2 ? right : left) += 100.0 * (c + 1);
        left /= (channels + 1) / 2;
        right /= channels / 2;

        AudioFileReader reader;
        ASSERT_EQ(reader.open(path), kAudioNoErr) << reader.error();
        EXPECT_EQ(reader.lengthFrames(), 4410);
        auto frames = readAll(reader, 1000);
        ASSERT_EQ(frames.size(), 2u * 4410);
        for (size_t i = 100; i < 4300; i += 700) {
            EXPECT_NEAR(frames[2 * i], left, 2.0) << i;
            EXPECT_NEAR(frames[2 * i + 1], right, 2.0) << i;
        }
    }
}

// valgrind, or the program QV_TEST_VALGRIND names: the test of the skip below names one that dies as
// valgrind does where it cannot run FFmpeg's libraries.
std::string valgrindProgram() {
    const char* named = std::getenv("QV_TEST_VALGRIND");
    return named && *named ? named : "valgrind";
}

// The memcheck command line for the decode probe, the libhwy timer stand-in preloaded (see
// ValgrindHwyTimer.cpp), its report written to logFile.
std::string memcheckCommand(const std::string& logFile) {
    const std::string bin = std::string(QV_BINARY_DIR) + "/tests/audio/";
    return "LD_PRELOAD='" + bin + "libvalgrind_hwy_timer.so' '" + valgrindProgram() +
           "' -q --error-exitcode=99 --log-file='" + logFile + "' '" + bin + "audio_decode_probe'";
}

// Why valgrind cannot run the probe's libraries on this machine, or "" when it can. The reader
// loads FFmpeg and the libraries under it only at its first open, so the probe opens one small
// file. Only SIGILL is a reason to skip: valgrind met an instruction the processor does not
// announce, which says nothing about the reader. Any other way of dying (SIGSEGV, memcheck's own
// findings, exit 99) is a failure the test reports.
std::string whyValgrindCannotRunTheProbe(const TempDir& dir) {
    std::string out;
    const qvtest::CodecFixture& first = qvtest::codecTable().front();
    if (qvtest::makeCodecFixture(dir.path(), first, 440, 1, &out) != 0) return "";
    const std::string log = dir.file("valgrind-start.log");
    int status = qvtest::runCommand(memcheckCommand(log) + " '" + dir.file(first.file) + "'", &out);
    std::string report = qvtest::readFile(log) + out;
    bool diedBySigill = status == 128 + SIGILL || report.find("signal 4 (SIGILL)") != std::string::npos;
    if (!diedBySigill) return "";
    std::string firstLines;
    std::istringstream lines(report);
    for (std::string line; firstLines.size() < 400 && std::getline(lines, line);)
        if (line.find_first_not_of("=0123456789 ") != std::string::npos) firstLines += line + "\n";
    return "valgrind cannot run FFmpeg's libraries on this processor (exit status " + std::to_string(status) +
           "): " + firstLines;
}

// Every codec, container and layout of the table read to its end, as long as FFmpeg's own command
// decodes it, by the reader built without sanitizers and run by valgrind's memcheck, which finds
// no decision taken on memory never written. A channel layout handed to FFmpeg uninitialised did
// that on every file: the release build crashed on stereo ALAC where the freed garbage happened to
// say "custom layout", while the sanitizer build's stack held something harmless.
TEST(AudioFileReader, ReadsEveryCodecOfTheTableWithoutTouchingUninitialisedMemory) {
    if (!qvtest::haveProgram(valgrindProgram()) || !qvtest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "valgrind and ffmpeg are needed";
    TempDir dir;
    if (std::string why = whyValgrindCannotRunTheProbe(dir); !why.empty()) GTEST_SKIP() << why;
    std::string files, out;
    for (const auto& f : qvtest::codecTable()) {
        ASSERT_EQ(qvtest::makeCodecFixture(dir.path(), f, 440, 1, &out), 0) << f.file << "\n" << out;
        files += " '" + dir.file(f.file) + "'";
    }
    const std::string memcheck = dir.file("memcheck.log");
    int status = qvtest::runCommand(memcheckCommand(memcheck) + files, &out);
    EXPECT_EQ(status, 0) << qvtest::readFile(memcheck) << out;
    std::istringstream lines(out);
    std::map<std::string, std::vector<long long>> read;  // status, frames, length
    for (std::string path; lines >> path;) {
        long long s = -1, frames = -1, length = -1;
        if (lines >> s >> frames >> length) read[path] = {s, frames, length};
        lines.ignore(1 << 20, '\n');
    }
    for (const auto& f : qvtest::codecTable()) {
        SCOPED_TRACE(f.file);
        auto it = read.find(dir.file(f.file));
        ASSERT_NE(it, read.end()) << out;
        std::string decoded;
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel quiet -i '" + dir.file(f.file) +
                                         "' -f s16le -ac 2 -ar 44100 - | wc -c",
                                     &decoded),
                  0);
        EXPECT_EQ(it->second[0], 0) << out;
        EXPECT_EQ(it->second[1], it->second[2]) << "frames read against the stated length";
        EXPECT_NEAR(double(it->second[1]), double(std::stoll(decoded) / 4), 1.0) << "frames against FFmpeg's decode";
    }
}

// Where valgrind dies as it runs FFmpeg's libraries (SIGILL on an instruction the processor does
// not announce), the memcheck test is skipped with that reason rather than failed, even when it
// dies only once a file is opened (the libraries load then); a valgrind that dies by another signal
// fails the test. Run here with stand-ins for valgrind that die so.
TEST(AudioFileReader, TheMemcheckTestIsSkippedOnlyWhereValgrindCannotRunTheLibraries) {
    struct Case {
        const char* name;
        const char* dies;  // what the stand-in does when the probe is given a file
        bool skipped;
    } cases[] = {
        {"SIGILL once a file is opened", "echo \"==7== Illegal opcode at address 0x12493522\" >&2; kill -ILL $$", true},
        {"SIGSEGV", "kill -SEGV $$", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fake = dir.file("valgrind");
        // Its last argument is the probe itself when no file is given: then it answers as valgrind
        // would for a probe that opened nothing.
        std::ofstream(fake) << "#!/bin/sh\nfor a; do last=$a; done\ncase \"$last\" in *audio_decode_probe) exit 0;; esac\n"
                            << c.dies << "\n";
        ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
        std::string out;
        int status = qvtest::runCommand(
            "QV_TEST_VALGRIND='" + fake + "' '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                "' --gtest_filter=AudioFileReader.ReadsEveryCodecOfTheTableWithoutTouchingUninitialisedMemory",
            &out);
        const bool skipped =
            out.find("[  SKIPPED ] AudioFileReader.ReadsEveryCodecOfTheTableWithoutTouchingUninitialisedMemory") !=
            std::string::npos;
        EXPECT_EQ(skipped, c.skipped) << out;
        EXPECT_EQ(status == 0, c.skipped) << out;
        if (c.skipped) {
            EXPECT_NE(out.find("valgrind cannot run FFmpeg's libraries on this processor (exit status 132)"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("Illegal opcode"), std::string::npos) << out;
        }
    }
}

// PCM files the reader leaves to FFmpeg (a data chunk cut off by a broken copy, between sample
// frames or inside one, in a WAVE, an AIFF or a CAF; a streamed header without a length) read as
// FFmpeg reads them, to the end without an error, and their length is the frames that decode.
TEST(AudioFileReader, PcmFilesCutOffOrWithAnOddHeaderReadAsFfmpegReadsThemToTheirLength) {
    TempDir dir;
    std::string full = qvtest::makeWithSox(dir, "full.wav", "-r 44100 -c 2 -b 16", "synth 1.5 sine 440 pinknoise vol 0.5");
    struct Case {
        const char* name;
        const char* make;
    } cases[] = {
        {"cut.wav", "head -c 150004 '{full}' > '{dir}/cut.wav'"},
        {"one byte short.wav", "head -c -1 '{full}' > '{dir}/one byte short.wav'"},
        {"cut inside a frame.wav", "head -c 150007 '{full}' > '{dir}/cut inside a frame.wav'"},
        {"cut.aiff", "ffmpeg -v error -y -i '{full}' -c:a pcm_s16be '{dir}/whole.aiff' && "
                     "head -c 132301 '{dir}/whole.aiff' > '{dir}/cut.aiff'"},
        {"cut.caf", "ffmpeg -v error -y -i '{full}' -c:a pcm_s16be '{dir}/whole.caf' && "
                    "head -c 132301 '{dir}/whole.caf' > '{dir}/cut.caf'"},
        {"streamed.wav", "cp '{full}' '{dir}/streamed.wav' && printf '\\377\\377\\377\\377' | "
                         "dd of='{dir}/streamed.wav' bs=1 seek=40 conv=notrunc status=none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string make = expand(c.make, dir.path());
        for (size_t at; (at = make.find("{full}")) != std::string::npos;) make.replace(at, 6, full);
        ASSERT_EQ(qvtest::runCommand(make), 0);
        std::vector<int16_t> ref = qvtest::ffmpegReference(dir.file(c.name), dir.path());
        ASSERT_GT(ref.size(), 2u * 30000);
        AudioFileReader reader;
        ASSERT_EQ(reader.open(dir.file(c.name)), kAudioNoErr);
        EXPECT_EQ(reader.lengthFrames(), int64_t(ref.size() / 2));
        std::vector<int16_t> seq = readAll(reader, 777);
        EXPECT_TRUE(seq == ref) << seq.size() << " samples against ffmpeg's " << ref.size();
        // The last frames, asked for after a seek near the end, are there too.
        ASSERT_EQ(reader.seek(reader.lengthFrames() - 100), kAudioNoErr);
        uint32_t n = 1000;
        std::vector<int16_t> tail(2000);
        EXPECT_EQ(reader.read(&n, tail.data()), kAudioNoErr);
        EXPECT_EQ(n, 100u);
    }
}

}  // namespace

namespace {

// Long compressed files, where a seek jumps far through the container: the frames after a seek
// must be the frames a read from the start gives at that place, whatever the container holds to
// find its way (a LAME or Xing header with or without the encoder delay, a seek table, none).
struct LongFixture {
    const char* name;
    const char* options;  // ffmpeg's encoding options
};

const LongFixture kLongFixtures[] = {
    {"cbr_lame.mp3", "-c:a libmp3lame -b:a 192k"},
    {"cbr_plain.mp3", "-c:a libmp3lame -b:a 192k -write_xing 0"},
    {"vbr_lame.mp3", "-c:a libmp3lame -q:a 4"},
    {"vbr_plain.mp3", "-c:a libmp3lame -q:a 4 -write_xing 0"},
    {"mono48.mp3", "-ac 1 -ar 48000 -c:a libmp3lame -b:a 128k"},
    {"aac.m4a", "-c:a aac -aac_pns 0 -b:a 192k"},
    {"adts.aac", "-c:a aac -aac_pns 0 -b:a 192k"},
};

// Lag (frames) of `window` against `stream` at `at`: the shift in -range..range that matches
// best (0 when the window lies exactly where it was asked to).
int64_t lagOf(const std::vector<int16_t>& stream, int64_t at, const int16_t* window, int64_t frames, int64_t range) {
    int64_t best = 0;
    double bestScore = -2;
    for (int64_t lag = -range; lag <= range; ++lag) {
        int64_t from = at + lag;
        if (from < 0 || (from + frames) * 2 > int64_t(stream.size())) continue;
        double c = qvtest::correlation(window, stream.data() + from * 2, size_t(frames) * 2);
        if (c > bestScore) {
            bestScore = c;
            best = lag;
        }
    }
    return best;
}

class ReaderLongFiles : public ::testing::TestWithParam<LongFixture> {};

TEST_P(ReaderLongFiles, ASeekLandsWhereASequentialReadPutsTheFrame) {
    const LongFixture& fx = GetParam();
    TempDir dir;
    std::string out;
    // Band-limited noise, different on each channel: any shift shows in the correlation.
    const std::string src = dir.file("src.wav");
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + src +
                                     "' synth 40 whitenoise whitenoise lowpass 6000 vol 0.4",
                                 &out),
              0)
        << out;
    const std::string path = dir.file(fx.name);
    ASSERT_EQ(qvtest::runCommand("ffmpeg -v error -y -i '" + src + "' " + fx.options + " '" + path + "'", &out), 0)
        << out;
    const bool mono = std::string(fx.options).find("-ac 1") != std::string::npos;

    AudioFileReader reader;
    ASSERT_EQ(reader.open(path), kAudioNoErr);
    const std::vector<int16_t> seq = readAll(reader, 4096);
    const int64_t frames = int64_t(seq.size() / 2);
    ASSERT_GT(frames, 39 * 44100);
    // The length is the audio's, not the container's estimate (which counts an MP3's encoder
    // delay and padding): positions given as fractions of it land where they should.
    EXPECT_EQ(reader.lengthFrames(), frames);
    // The sequential stream is ffmpeg's own decode, with the same start.
    const std::vector<int16_t> ref = qvtest::ffmpegReference(path, dir.path(), mono);
    ASSERT_GT(ref.size(), 44100u * 2);
    EXPECT_EQ(lagOf(ref, 44100, seq.data() + 44100 * 2, 2048, 2500), 0) << "the sequential read starts elsewhere";

    // Seeks from every kind of place: far forward, far back, near, from the start, to the start.
    const int64_t targets[] = {20 * 44100 + 17, 35 * 44100 + 1151, 5 * 44100 + 576, 5 * 44100 + 1105,
                               30 * 44100,      12 * 44100 + 3,    1105,           0,
                               38 * 44100 + 99, 529,               25 * 44100 + 2047};
    std::vector<int16_t> buf(4096 * 2);
    for (int64_t target : targets) {
        ASSERT_EQ(reader.seek(target), kAudioNoErr);
        uint32_t n = 4096;
        ASSERT_EQ(reader.read(&n, buf.data()), kAudioNoErr);
        ASSERT_EQ(n, 4096u) << "at " << target;
        if (!std::equal(buf.begin(), buf.end(), seq.begin() + target * 2)) {
            ADD_FAILURE() << fx.name << ": the window at " << target << " differs from the sequential read, shifted by "
                          << lagOf(seq, target, buf.data(), n, 2500) << " frames";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderLongFiles, ::testing::ValuesIn(kLongFixtures),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

}  // namespace

namespace {

// Opening an MP3 must not have the container read its way through every packet to the end, as
// finding the end's time once did (seconds for a half-hour track, on the thread that loads a
// deck): the demuxer reads the file's beginning and end only. The length is still the decoded
// audio's, and seeks anywhere in a freshly opened file land on the frames a read from the start
// gives. The files: constant and variable bit rate, without a frame-count header, MPEG-2 at
// 22050 Hz, an ID3v1 tag at the end, and junk between two runs of frames (where the reader's own
// indexing stops: past it the container reads its way as before, so only the seeks are checked).
struct OpenFixture {
    const char* name;
    const char* make;  // shell command; {dir} is the temporary folder, {src} a 2-minute WAVE file
    bool damaged;
    // Where a damaged file's seeks stop being compared (seconds; 0: everywhere). Past junk in a
    // raw AAC stream the container's own packet positions leave out the bytes it skipped, so its
    // seeks there land a frame or two off whatever the reader does; the length is not compared.
    int64_t exactBeforeSeconds = 0;
};

const OpenFixture kOpenFixtures[] = {
    {"cbr.mp3", "ffmpeg -v error -y -i {src} -c:a libmp3lame -b:a 128k {dir}/cbr.mp3", false},
    {"vbr_plain.mp3", "ffmpeg -v error -y -i {src} -c:a libmp3lame -q:a 4 -write_xing 0 {dir}/vbr_plain.mp3", false},
    {"mpeg2.mp3", "ffmpeg -v error -y -i {src} -ar 22050 -c:a libmp3lame -b:a 64k {dir}/mpeg2.mp3", false},
    {"id3v1.mp3", "ffmpeg -v error -y -i {src} -c:a libmp3lame -b:a 128k -write_id3v1 1 -metadata title=Tagged "
                  "{dir}/id3v1.mp3",
     false},
    {"junk.mp3", "ffmpeg -v error -y -i {src} -t 50 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 "
                 "{dir}/a.mp3 && ffmpeg -v error -y -ss 50 -i {src} -c:a libmp3lame -b:a 128k -write_xing 0 "
                 "-id3v2_version 0 {dir}/b.mp3 && head -c 1000 /dev/zero > {dir}/zeros && "
                 "cat {dir}/a.mp3 {dir}/zeros {dir}/b.mp3 > {dir}/junk.mp3",
     true},
};

// The check both kinds of stream share: the demuxer reads < 1/10 of the file to open it, the
// length is a read from the start's, and seeks in a fresh reader give that read's frames.
void opensWithoutWalkingAndSeeksStayExact(const OpenFixture& fx) {
    TempDir dir;
    std::string out;
    const std::string src = dir.file("src.wav");
    ASSERT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + src + "' synth 120 whitenoise whitenoise lowpass 6000 vol 0.4",
                                 &out),
              0)
        << out;
    std::string make = expand(fx.make, dir.path());
    for (size_t at; (at = make.find("{src}")) != std::string::npos;) make.replace(at, 5, src);
    ASSERT_EQ(qvtest::runCommand(make, &out), 0) << out;
    const std::string path = dir.file(fx.name);

    AudioFileReader whole;
    ASSERT_EQ(whole.open(path), kAudioNoErr);
    const std::vector<int16_t> seq = readAll(whole, 4096);
    const int64_t frames = int64_t(seq.size() / 2);
    ASSERT_GT(frames, 110 * 44100);

    AudioFileReader reader;
    ASSERT_EQ(reader.open(path), kAudioNoErr);
    const int64_t fileBytes = int64_t(std::filesystem::file_size(path));
    if (!fx.damaged) {
        EXPECT_LT(reader.demuxedBytes(), fileBytes / 10) << "the demuxer read " << reader.demuxedBytes() << " of "
                                                         << fileBytes << " bytes to open the file";
    }
    if (fx.exactBeforeSeconds == 0) {
        EXPECT_EQ(reader.lengthFrames(), frames);
    }
    // Far forward first (the index is all the container has), then back, near the end, the start.
    const int64_t targets[] = {100 * 44100 + 17, 70 * 44100 + 1151, frames - 5000, 10 * 44100 + 576,
                               30 * 44100 + 3,   115 * 44100 + 99,  0,             frames / 2 + 2047};
    std::vector<int16_t> buf(4096 * 2);
    for (int64_t target : targets) {
        ASSERT_EQ(reader.seek(target), kAudioNoErr);
        uint32_t n = 4096;
        ASSERT_EQ(reader.read(&n, buf.data()), kAudioNoErr);
        if (fx.exactBeforeSeconds > 0 && target + 4096 > fx.exactBeforeSeconds * 44100) continue;
        ASSERT_EQ(int64_t(n), std::min<int64_t>(4096, frames - target)) << "at " << target;
        if (!std::equal(buf.begin(), buf.begin() + ptrdiff_t(n) * 2, seq.begin() + target * 2)) {
            ADD_FAILURE() << fx.name << ": the window at " << target << " differs from the sequential read, shifted by "
                          << lagOf(seq, target, buf.data(), n, 2500) << " frames";
        }
    }
}

class ReaderOpensMp3 : public ::testing::TestWithParam<OpenFixture> {};

TEST_P(ReaderOpensMp3, WithoutWalkingTheFileAndSeeksStayExact) { opensWithoutWalkingAndSeeksStayExact(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, ReaderOpensMp3, ::testing::ValuesIn(kOpenFixtures),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });


// Raw AAC (ADTS) streams, whose frame headers also give each frame's length: constant settings at
// 44100 Hz, mono at 22050 Hz, 48000 Hz with an ID3v2 tag in front and an APE tag at the end, and
// junk between two runs of frames. The AAC encoder's noise substitution is off: with it a decoder
// started anywhere but the file's start gives other noise than a read from the start.
const OpenFixture kAdtsOpenFixtures[] = {
    {"stereo.aac", "ffmpeg -v error -y -i {src} -c:a aac -aac_pns 0 -b:a 128k {dir}/stereo.aac", false},
    {"mono22.aac", "ffmpeg -v error -y -i {src} -ac 1 -ar 22050 -c:a aac -aac_pns 0 -b:a 96k {dir}/mono22.aac", false},
    {"tagged48.aac", "ffmpeg -v error -y -i {src} -ar 48000 -c:a aac -aac_pns 0 -b:a 160k -write_id3v2 1 "
                     "-write_apetag 1 -metadata title=Tagged {dir}/tagged48.aac",
     false},
    {"junk.aac", "ffmpeg -v error -y -i {src} -t 50 -c:a aac -aac_pns 0 -b:a 128k {dir}/a.aac && "
                 "ffmpeg -v error -y -ss 50 -i {src} -c:a aac -aac_pns 0 -b:a 128k {dir}/b.aac && "
                 "head -c 1000 /dev/zero > {dir}/zeros && cat {dir}/a.aac {dir}/zeros {dir}/b.aac > {dir}/junk.aac",
     true, 49},
};

class ReaderOpensAdts : public ::testing::TestWithParam<OpenFixture> {};

TEST_P(ReaderOpensAdts, WithoutWalkingTheFileAndSeeksStayExact) { opensWithoutWalkingAndSeeksStayExact(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, ReaderOpensAdts, ::testing::ValuesIn(kAdtsOpenFixtures),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             std::replace(s.begin(), s.end(), '.', '_');
                             return s;
                         });

}  // namespace

// Files no deck could open in time or memory in proportion to their audio (made by
// tests/tools/hostile_audio.py) are refused at once, each with its reason: a gzip archive of game
// music under an audio name (a format FFmpeg knows and the application does not take), an MP3
// whose leading tag states a size that reaches the file's end, and tags of more entries than any
// song needs in an AIFF's ID3 chunk, an MP4's item list, a CAF's info chunk and the Vorbis
// comments of a FLAC and an Ogg file. The audio formats
// the application does take still open (FLAC and Ogg among them, and files the same tool wrote
// with tags in proportion).
TEST(AudioFileReader, FilesOfNoTakenFormatOrOfTagsOutOfProportionAreRefusedWithTheirReason) {
    if (!qvtest::haveProgram("ffmpeg") || std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg and python3 mutagen are needed";
    TempDir dir;
    const std::string d = dir.path();
    std::string out;
    ASSERT_EQ(qvtest::runCommand(
                  "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -id3v2_version 0 '" + d +
                      "/plain.mp3' && ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a aac "
                      "-map_metadata -1 '" + d + "/plain.m4a' && for f in flac ogg; do ffmpeg -v error -f lavfi "
                      "-i sine=frequency=440:duration=1 -ac 2 -ar 48000 '" + d + "/tone.'$f || exit 1; done && "
                      "/usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/hostile_audio.py' --bomb-mb 2 --entries 4200 '" + d +
                      "/plain.mp3' '" + d + "/plain.m4a' '" + d + "' game.m4a tag_to_end.mp3 claimed_size.mp3 flood.aif "
                      "flood.m4a flood.caf flood.flac flood.ogg bad_utf8.caf title_repeats.mp3",
                  &out),
              0)
        << out;
    const std::pair<const char*, const char*> refused[] = {
        {"tag_to_end.mp3", "no audio follows the tag"},
        {"claimed_size.mp3", "its ID3 tag states 268435465 bytes"},
        {"flood.aif", "its AIFF's ID3 chunk holds more than 4096 entries"},
        {"flood.m4a", "its MP4 item list holds more than 4096 entries"},
        {"flood.caf", "its CAF's info chunk holds more than 4096 entries"},
        {"flood.flac", "its FLAC's Vorbis comment holds more than 4096 entries"},
        {"flood.ogg", "its Ogg stream's comment header holds more than 4096 entries"},
    };
    {
        // FFmpeg knows the format, and would inflate the whole archive to read it as audio: a file
        // in no audio format the application reads.
        AudioFileReader reader;
        EXPECT_EQ(reader.open(dir.file("game.m4a")), kAudioErrFileOpen);
        EXPECT_FALSE(reader.isOpen());
    }
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        AudioFileReader reader;
        EXPECT_NE(reader.open(dir.file(name)), kAudioNoErr);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_NE(reader.error().find(why), std::string::npos) << reader.error();
    }
    for (const char* name : {"plain.mp3", "plain.m4a", "tone.flac", "tone.ogg", "bad_utf8.caf", "title_repeats.mp3"}) {
        SCOPED_TRACE(name);
        AudioFileReader reader;
        EXPECT_EQ(reader.open(dir.file(name)), kAudioNoErr) << reader.error();
        EXPECT_GT(reader.lengthFrames(), 40000);
    }
}
