/*
 * Makes small audio files with ffmpeg in a temporary folder, reads their facts back through
 * MediaAsset, and feeds them to AssetExportSession under its passthrough and M4A presets. A
 * session is built from an asset, given its output path and options, started, and then waited for
 * before the test looks at status, progress and files on disk. runExport does the start and the
 * wait for exports that run to their own end, while the cancelling tests start the session
 * themselves so that they can act midway. The ".part" name beside the output is checked after
 * success, failure and cancelling alike, because none of them may leave it behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <chrono>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaLibraryItem.h"
#include "tests/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace platform::media;
using namespace mediatest;

TEST(MediaAsset, FactsAndMetadataFormats) {
    REQUIRE_FFMPEG();
    qvtest::TempDir d;
    // The picture has to exist before a.mp3 is made, since ffmpeg takes it as a second input and
    // embeds it.
    ASSERT_TRUE(makePng(d.file("c.png")));
    ASSERT_TRUE(makeTone(d.file("a.mp3"), "Title A", "Artist A", 1.0, d.file("c.png")));
    ASSERT_TRUE(makeTone(d.file("b.m4a"), "Title B", "", 0.5));
    ASSERT_TRUE(makeTone(d.file("c.flac"), "", "", 0.5));
    // This asset is opened from a file URL and the later ones from plain paths, so assetWithURL
    // has to take both forms.
    auto a = MediaAsset::assetWithURL(fileURLForPath(d.file("a.mp3")));
    ASSERT_TRUE(a);
    bool loaded = false;
    // The callback writes to a local by reference, so the test must stay in this scope until it
    // has run. It cannot run before runMainUntil turns the main loop, however fast the loading is,
    // which makes the check for false free of a race.
    a->loadTracksAsynchronously([&] { loaded = true; });
    EXPECT_FALSE(loaded) << "the completion is queued to the main thread";
    EXPECT_TRUE(qvtest::runMainUntil([&] { return loaded; }));
    EXPECT_TRUE(a->hasAudioTrack());
    // The tolerance leaves room for the codec's padding: MP3 holds whole frames of 1152 samples,
    // about 26 ms each at 44100 Hz.
    EXPECT_NEAR(a->durationSec(), 1.0, 0.1);
    EXPECT_EQ(a->availableMetadataFormats(), std::vector<std::string>{MediaAsset::kMetadataFormatID3});
    Value m = a->commonMetadata();
    EXPECT_EQ(m.get("title")->stringOr(""), "Title A");
    EXPECT_EQ(m.get("artist")->stringOr(""), "Artist A");
    ASSERT_TRUE(m.get("artwork") && m.get("artwork")->isData());

    auto b = MediaAsset::assetWithURL(d.file("b.m4a"));
    EXPECT_EQ(b->availableMetadataFormats(), std::vector<std::string>{MediaAsset::kMetadataFormatiTunes});
    EXPECT_FALSE(b->commonMetadata().contains("artist")) << "an empty artist is absent";

    auto c = MediaAsset::assetWithURL(d.file("c.flac"));
    EXPECT_TRUE(c->availableMetadataFormats().empty());
    EXPECT_TRUE(c->hasAudioTrack());

    // The name promises audio and the bytes do not. An asset is still made, and it reports no
    // track and a length of zero, so callers learn of bad content from these facts and not from a
    // null pointer. Null is the answer to the http URL below.
    ASSERT_TRUE(files::writeAtomically(d.file("junk.mp3"), std::string("not audio at all")));
    auto junk = MediaAsset::assetWithURL(d.file("junk.mp3"));
    EXPECT_FALSE(junk->hasAudioTrack());
    EXPECT_EQ(junk->durationSec(), 0.0);
    EXPECT_EQ(MediaAsset::assetWithURL("http://example.invalid/a.mp3"), nullptr);
}

namespace {
// Starts the export, blocks until it ends and returns the final status. The counter is atomic
// because the completion may run on another thread, and it is captured by reference, so the
// completion must have run by the time waitUntilFinished returns. The check is an EXPECT because a
// fatal assertion cannot be used in a function that returns a value.
AssetExportSession::Status runExport(const AssetExportSessionPtr& s) {
    std::atomic<int> calls{0};
    s->exportAsynchronously([&] { ++calls; });
    s->waitUntilFinished();
    EXPECT_EQ(calls.load(), 1) << "exactly one completion";
    return s->status();
}
}  // namespace

TEST(AssetExport, PassThroughCopiesTheFileUnchanged) {
    REQUIRE_FFMPEG();
    qvtest::TempDir d;
    ASSERT_TRUE(makeTone(d.file("a.mp3"), "A", "B", 1.0));
    ASSERT_TRUE(makeTone(d.file("b.m4a"), "A", "B", 0.5));
    struct Case {
        // The type asked for and the type reported can differ: the first row asks for a QuickTime
        // movie and still expects "mp3", because a passthrough keeps the bytes and so the source's
        // own type.
        std::string src, type, expectType;
    } cases[] = {
        {"a.mp3", AssetExportSession::kFileTypeQuickTimeMovie, "mp3"},
        {"b.m4a", AssetExportSession::kFileTypeAppleM4A, "m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        auto s = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file(c.src)),
                                                            AssetExportSession::kPresetPassthrough);
        ASSERT_TRUE(s);
        s->setOutputPath(d.file("out-" + c.src));
        s->setOutputFileType(c.type);
        // Copies in small steps without a pause. The tests that must catch an export midway pass a
        // nonzero second argument instead.
        s->setCopyStep(4096, 0);
        ASSERT_EQ(runExport(s), AssetExportSession::Status::Completed) << s->errorMessage();
        EXPECT_EQ(s->progress(), 1.0f);
        EXPECT_EQ(s->exportedFileType(), c.expectType);
        // Compares whole contents, so a changed tag or a missing tail fails as surely as damaged
        // audio would.
        EXPECT_EQ(files::read(d.file("out-" + c.src)), files::read(d.file(c.src)));
        EXPECT_FALSE(files::exists(d.file("out-" + c.src) + ".part"));
    }
}

namespace {
// What ffprobe says of a file's container and first audio stream: "format codec rate channels
// duration", e.g. "mov,mp4,m4a,3gp,3g2,mj2 aac 44100 2 1.02".
std::string probe(const std::string& path) {
    std::string out;
    // ffprobe prints the stream's values before the container's, so the words come out as codec,
    // rate, channels, format, duration. The options nw=1 and nk=1 drop section marks and key
    // names, and tr turns the line ends into spaces, leaving one line to split.
    qvtest::runCommand("ffprobe -v error -select_streams a:0 -show_entries format=format_name,duration:stream=codec_name,"
                       "sample_rate,channels -of default=nw=1:nk=1 " + q(path) + " | tr '\\n' ' '", &out);
    return out;
}
}  // namespace

// The Apple M4A preset re-encodes whatever the source holds: the output is AAC in an MPEG-4
// container of brand "M4A " (ffprobe and file(1) say so), as long as the source, with its rate
// kept when AAC has it (48000) or else 44100 (a 50000 Hz source), and its channels (mono stays
// mono, six become two), and its tone.
TEST(AssetExport, TheAppleM4APresetReencodesAnySourceAsM4A) {
    REQUIRE_FFMPEG();
    if (!qvtest::haveProgram("ffprobe") || !qvtest::haveProgram("file")) GTEST_SKIP() << "ffprobe or file missing";
    qvtest::TempDir d;
    struct Case {
        std::string src, make;  // the source and the ffmpeg arguments that make it
        // What the output must have, not what the source has: six.flac is made with -ac 6 and
        // expects 2 here.
        int rate, channels;
    } cases[] = {
        {"tone.flac", "-ac 2 -ar 44100", 44100, 2},
        {"tone.wav", "-ac 2 -ar 48000", 48000, 2},
        {"mono.wav", "-ac 1 -ar 44100", 44100, 1},
        {"odd.wav", "-ac 2 -ar 50000", 44100, 2},
        {"six.flac", "-ac 6 -ar 44100", 44100, 2},
        {"tone.ogg", "-ac 2 -ar 44100 -c:a libvorbis", 44100, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // The arguments in make go in unquoted so that the shell splits them into separate
        // options; only the path is quoted. The 1000 Hz and the 2.5 seconds are the values checked
        // again on the output below.
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=1000:duration=2.5 " + c.make +
                                     " -metadata title='Tagged Title' " + q(d.file(c.src))),
                  0);
        auto s = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file(c.src)),
                                                            AssetExportSession::kPresetAppleM4A);
        ASSERT_TRUE(s);
        const std::string out = d.file(c.src + ".m4a");
        s->setOutputPath(out);
        s->setOutputFileType(AssetExportSession::kFileTypeAppleM4A);
        // The type is already known before the export starts.
        EXPECT_EQ(s->exportedFileType(), "m4a");
        ASSERT_EQ(runExport(s), AssetExportSession::Status::Completed) << s->errorMessage();
        EXPECT_EQ(s->progress(), 1.0f);
        EXPECT_FALSE(files::exists(out + ".part"));
        std::string facts = probe(out);
        // This name is one of a list that ffprobe gives for the whole MP4 family, so it proves the
        // family only. The brand itself is checked through file(1) further down.
        EXPECT_NE(facts.find("m4a"), std::string::npos) << facts;
        // The format list has commas but no spaces, so it reads as a single word.
        std::istringstream in(facts);
        std::string format, codec;
        // If ffprobe printed nothing, these stay zero and the checks below fail with the empty
        // text shown.
        int rate = 0, channels = 0;
        double duration = 0;
        in >> codec >> rate >> channels >> format >> duration;
        EXPECT_EQ(codec, "aac") << facts;
        EXPECT_EQ(rate, c.rate) << facts;
        EXPECT_EQ(channels, c.channels) << facts;
        EXPECT_NEAR(duration, 2.5, 0.1) << facts;
        std::string kind;
        qvtest::runCommand("file -b " + q(out), &kind);
        EXPECT_NE(kind.find("M4A"), std::string::npos) << kind;
        // The tone and the tags came through.
        std::string tone;
        // Decodes the result back to 16-bit stereo, mono outputs included, and lets the script
        // look for the 1000 Hz tone. Because of the && the script runs only after a good decode,
        // so a failure of either gives a nonzero code.
        EXPECT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -i " + q(out) + " -ac 2 -c:a pcm_s16le " +
                                         q(d.file(c.src + ".back.wav")) + " && " + qvtest::python() + " " + QV_SOURCE_DIR +
                                         "/tests/tools/tone_in_wav.py " + q(d.file(c.src + ".back.wav")) + " 1000",
                                     &tone),
                  0)
            << tone;
        std::string title;
        qvtest::runCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + q(out), &title);
        // The line end is ffprobe's own; the title must match exactly around it.
        EXPECT_EQ(title, "Tagged Title\n");
    }
}

// A re-encoding cancelled midway, or of a file that holds no audio, leaves nothing behind.
TEST(AssetExport, AReencodingThatDoesNotFinishLeavesNoFile) {
    REQUIRE_FFMPEG();
    qvtest::TempDir d;
    // Five seconds of sound give the re-encoding enough work to be interrupted.
    ASSERT_TRUE(makeTone(d.file("long.flac"), "", "", 5.0));
    auto s = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file("long.flac")),
                                                        AssetExportSession::kPresetAppleM4A);
    // No output file type is set on this session or on the junk one, so both rely on the preset
    // alone.
    s->setOutputPath(d.file("out.m4a"));
    s->setCopyStep(4096, 0.01);
    // Set from the completion, possibly on another thread. It also ends the polling loop below if
    // the export is over before any progress was seen, which would otherwise spin for ever.
    std::atomic<bool> done{false};
    s->exportAsynchronously([&] { done = true; });
    while (s->progress() <= 0.0f && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s->cancelExport();
    // Cancelling only asks for the end. The status and the files are settled once this wait
    // returns, so they must not be checked before it.
    s->waitUntilFinished();
    EXPECT_EQ(s->status(), AssetExportSession::Status::Cancelled);
    EXPECT_FALSE(files::exists(d.file("out.m4a")));
    EXPECT_FALSE(files::exists(d.file("out.m4a.part")));

    ASSERT_TRUE(files::writeAtomically(d.file("junk.flac"), std::string(5000, 'x')));
    // A session is made even for a source without audio; the failure comes when it runs.
    auto junk = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file("junk.flac")),
                                                           AssetExportSession::kPresetAppleM4A);
    junk->setOutputPath(d.file("junk.m4a"));
    EXPECT_EQ(runExport(junk), AssetExportSession::Status::Failed);
    // The search is case-sensitive, so the output's own name, junk.m4a, would not be enough to
    // satisfy it.
    EXPECT_NE(junk->errorMessage().find("M4A"), std::string::npos) << junk->errorMessage();
    EXPECT_FALSE(files::exists(d.file("junk.m4a")));
    EXPECT_FALSE(files::exists(d.file("junk.m4a.part")));
}

TEST(AssetExport, CancelAndFailuresLeaveNoFile) {
    REQUIRE_FFMPEG();
    qvtest::TempDir d;
    ASSERT_TRUE(makeTone(d.file("a.mp3"), "A", "B", 2.0));
    // One asset serves three sessions in this test, one after another, so a cancelled or failed
    // export must not spoil it for the next.
    auto asset = MediaAsset::assetWithURL(d.file("a.mp3"));

    // Cancel midway: progress was seen between 0 and 1, the status is cancelled, nothing stays.
    auto s = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    s->setOutputPath(d.file("out.mp3"));
    // Tiny steps with a pause between them stretch the copy, so that the polling loop can see it
    // under way.
    s->setCopyStep(512, 0.005);
    std::atomic<bool> done{false};
    s->exportAsynchronously([&] { done = true; });
    while (s->progress() <= 0.0f && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Fails if the copy ended before the cancel, in which case the checks after it would prove
    // nothing about cancelling.
    EXPECT_EQ(s->status(), AssetExportSession::Status::Exporting);
    s->cancelExport();
    s->waitUntilFinished();
    EXPECT_EQ(s->status(), AssetExportSession::Status::Cancelled);
    // A cancelled export keeps the progress it had reached and does not jump to 1.
    EXPECT_LT(s->progress(), 1.0f);
    EXPECT_FALSE(files::exists(d.file("out.mp3")));
    EXPECT_FALSE(files::exists(d.file("out.mp3.part")));

    // An output that is already there is not overwritten.
    ASSERT_TRUE(files::writeAtomically(d.file("taken.mp3"), std::string("keep me")));
    auto taken = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    taken->setOutputPath(d.file("taken.mp3"));
    EXPECT_EQ(runExport(taken), AssetExportSession::Status::Failed);
    EXPECT_FALSE(taken->errorMessage().empty());
    // The fallback to an empty string makes a deleted file fail here just like an overwritten one.
    EXPECT_EQ(files::readText(d.file("taken.mp3")).value_or(""), "keep me");

    // A source that is gone fails with a message.
    auto gone = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file("gone.mp3")),
                                                           AssetExportSession::kPresetPassthrough);
    // The missing source gets as far as a session too, and is reported only by running it.
    gone->setOutputPath(d.file("out2.mp3"));
    EXPECT_EQ(runExport(gone), AssetExportSession::Status::Failed);
    EXPECT_FALSE(files::exists(d.file("out2.mp3")));
    EXPECT_FALSE(files::exists(d.file("out2.mp3.part")));

    // Dropping a running session cancels and joins it.
    auto dropped = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    dropped->setOutputPath(d.file("out3.mp3"));
    dropped->setCopyStep(256, 0.01);
    // An empty completion is allowed.
    dropped->exportAsynchronously({});
    // Gives up the test's only pointer to the session. Nothing waits afterwards, so the worker
    // must have stopped and removed its partial file before reset returns.
    dropped.reset();
    EXPECT_FALSE(files::exists(d.file("out3.mp3.part")));
}
