#include <gtest/gtest.h>

#include <atomic>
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
    ASSERT_TRUE(makePng(d.file("c.png")));
    ASSERT_TRUE(makeTone(d.file("a.mp3"), "Title A", "Artist A", 1.0, d.file("c.png")));
    ASSERT_TRUE(makeTone(d.file("b.m4a"), "Title B", "", 0.5));
    ASSERT_TRUE(makeTone(d.file("c.flac"), "", "", 0.5));
    auto a = MediaAsset::assetWithURL(fileURLForPath(d.file("a.mp3")));
    ASSERT_TRUE(a);
    bool loaded = false;
    a->loadTracksAsynchronously([&] { loaded = true; });
    EXPECT_FALSE(loaded) << "the completion is queued to the main thread";
    EXPECT_TRUE(qvtest::runMainUntil([&] { return loaded; }));
    EXPECT_TRUE(a->hasAudioTrack());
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

    ASSERT_TRUE(files::writeAtomically(d.file("junk.mp3"), std::string("not audio at all")));
    auto junk = MediaAsset::assetWithURL(d.file("junk.mp3"));
    EXPECT_FALSE(junk->hasAudioTrack());
    EXPECT_EQ(junk->durationSec(), 0.0);
    EXPECT_EQ(MediaAsset::assetWithURL("http://example.invalid/a.mp3"), nullptr);
}

namespace {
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
    ASSERT_TRUE(makeTone(d.file("b.flac"), "A", "B", 0.5));
    struct Case {
        std::string src, preset, type, expectType;
    } cases[] = {
        {"a.mp3", AssetExportSession::kPresetPassthrough, AssetExportSession::kFileTypeQuickTimeMovie, "mp3"},
        {"b.flac", AssetExportSession::kPresetAppleM4A, AssetExportSession::kFileTypeAppleM4A, "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        auto s = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file(c.src)), c.preset);
        ASSERT_TRUE(s);
        s->setOutputPath(d.file("out-" + c.src));
        s->setOutputFileType(c.type);
        s->setCopyStep(4096, 0);
        ASSERT_EQ(runExport(s), AssetExportSession::Status::Completed) << s->errorMessage();
        EXPECT_EQ(s->progress(), 1.0f);
        EXPECT_EQ(s->exportedFileType(), c.expectType);
        EXPECT_EQ(files::read(d.file("out-" + c.src)), files::read(d.file(c.src)));
        EXPECT_FALSE(files::exists(d.file("out-" + c.src) + ".part"));
    }
}

TEST(AssetExport, CancelAndFailuresLeaveNoFile) {
    REQUIRE_FFMPEG();
    qvtest::TempDir d;
    ASSERT_TRUE(makeTone(d.file("a.mp3"), "A", "B", 2.0));
    auto asset = MediaAsset::assetWithURL(d.file("a.mp3"));

    // Cancel midway: progress was seen between 0 and 1, the status is cancelled, nothing stays.
    auto s = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    s->setOutputPath(d.file("out.mp3"));
    s->setCopyStep(512, 0.005);
    std::atomic<bool> done{false};
    s->exportAsynchronously([&] { done = true; });
    while (s->progress() <= 0.0f && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s->status(), AssetExportSession::Status::Exporting);
    s->cancelExport();
    s->waitUntilFinished();
    EXPECT_EQ(s->status(), AssetExportSession::Status::Cancelled);
    EXPECT_LT(s->progress(), 1.0f);
    EXPECT_FALSE(files::exists(d.file("out.mp3")));
    EXPECT_FALSE(files::exists(d.file("out.mp3.part")));

    // An output that is already there is not overwritten.
    ASSERT_TRUE(files::writeAtomically(d.file("taken.mp3"), std::string("keep me")));
    auto taken = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    taken->setOutputPath(d.file("taken.mp3"));
    EXPECT_EQ(runExport(taken), AssetExportSession::Status::Failed);
    EXPECT_FALSE(taken->errorMessage().empty());
    EXPECT_EQ(files::readText(d.file("taken.mp3")).value_or(""), "keep me");

    // A source that is gone fails with a message.
    auto gone = AssetExportSession::exportSessionWithAsset(MediaAsset::assetWithURL(d.file("gone.mp3")),
                                                           AssetExportSession::kPresetPassthrough);
    gone->setOutputPath(d.file("out2.mp3"));
    EXPECT_EQ(runExport(gone), AssetExportSession::Status::Failed);
    EXPECT_FALSE(files::exists(d.file("out2.mp3")));
    EXPECT_FALSE(files::exists(d.file("out2.mp3.part")));

    // Dropping a running session cancels and joins it.
    auto dropped = AssetExportSession::exportSessionWithAsset(asset, AssetExportSession::kPresetPassthrough);
    dropped->setOutputPath(d.file("out3.mp3"));
    dropped->setCopyStep(256, 0.01);
    dropped->exportAsynchronously({});
    dropped.reset();
    EXPECT_FALSE(files::exists(d.file("out3.mp3.part")));
}
