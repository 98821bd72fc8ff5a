// The turntable platter: its angle from the deck's position, the revolutions from the speed, the
// layers of each look, and new covers for the loaded track.
#include <gtest/gtest.h>

#include <cmath>

#include "Library/TurntableLabelImages.h"
#include "Mixer/TurntableView.h"
#include "platform/graphics/Context.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// A deck whose length, position and playing state are plain fields, so a test sets them and the
// view reads them back through the MixerChannelInfo overrides. No test here turns playing on:
// every expected angle comes from position and revolutions alone, with no clock involved.
class PlatterDeck : public MixerChannelInfo {
public:
    int number() const override { return 1; }
    bool isPlaying() const override { return playing; }
    double ot_totalDuration() const override { return durationSec; }
    double getPlaybackPositionPercent() override { return position; }
    double durationSec = 180.0;
    double position = 0.0;
    bool playing = false;
};

// Sets the track's own length, which is separate from the deck's durationSec; a test whose numbers
// depend on the length gives both the same value.
MediaItemPtr trackOf(const std::string& name, double seconds) {
    platform::files::createDirectory(MediaItem::documentsPath());
    auto item = MediaItem::init();
    item->setFileName(name);
    item->setDuration(seconds);
    return item;
}

// The view shares the deck, so changing deck->position after construction is enough; the view
// picks it up at its next update() or updateAngle().
struct Platter {
    std::shared_ptr<PlatterDeck> deck = std::make_shared<PlatterDeck>();
    std::shared_ptr<TurntableView> view = std::make_shared<TurntableView>(platform::Rect{0, 0, 320, 320}, deck);
    // Call this after a change of look or track and before reading a layer's contents(), which the
    // tests check only once the three layers have been displayed.
    void show() {
        for (auto* l : {&view->bgLayer(), &view->spinLayerAnalog(), &view->spinLayerDigital()}) l->displayIfNeeded();
    }
};

}  // namespace

TEST(TurntableView, LayersAreNamedForTheDeckAndCentred) {
    Platter p;
    EXPECT_EQ(p.view->bgLayer().name(), "Ch 1 bg");
    EXPECT_EQ(p.view->spinLayerAnalog().name(), "Ch 1 vinyl");
    EXPECT_EQ(p.view->spinLayerDigital().name(), "Ch 1 CDJ");
    const auto& subs = p.view->layer().sublayers();
    // Has to stop the test: size() is unsigned, so with fewer than three sublayers size() - 3
    // would wrap round and index far outside the list.
    ASSERT_GE(subs.size(), 3u);
    EXPECT_EQ(subs[subs.size() - 3].get(), &p.view->bgLayer());
    // The centre of the 320 x 320 frame, so the layer turns about the middle of the platter.
    EXPECT_EQ(p.view->spinLayerAnalog().position(), (platform::Point{160, 160}));
    EXPECT_EQ(p.view->spinLayerAnalog().bounds().size, TurntableView::vinylImageSize());
    EXPECT_TRUE(p.view->analogView());
}

TEST(TurntableView, AngleFollowsThePositionOnly) {
    Platter p;
    p.view->rotateAt45RPM();
    // No track is loaded yet, so the length is the deck's: 45 revolutions a minute * 180 s / 60 =
    // 135.
    EXPECT_DOUBLE_EQ(p.view->totalRotationsForTrack(), 135.0);
    p.view->onTrackLoaded(trackOf("angle", 180.0));
    EXPECT_DOUBLE_EQ(p.view->totalRotationsForTrack(), 135.0);
    struct Case {
        double position;
        double angle;
    };
    // The angle is the fraction of position * 135, times 360. 0.1 gives 13.5 revolutions, hence
    // 180 degrees; 1/540 more adds a quarter turn, 13.75, hence 270. The end of the track is 135
    // whole turns, so it reads 0 and not 360.
    const Case cases[] = {{0.1, 180.0}, {0.0, 0.0}, {1.0 / 270.0, 180.0}, {1.0, 0.0}, {0.1 + 1.0 / 540.0, 270.0}};
    for (const auto& c : cases) {
        p.deck->position = c.position;
        p.view->update();
        EXPECT_NEAR(p.view->currentAngle(), c.angle, 1e-6) << c.position;
    }
    // The same position again changes nothing.
    EXPECT_FALSE(p.view->updateAngle());
    // The rotating layer is turned by the angle (clockwise on screen).
    p.deck->position = 0.1 + 1.0 / 1080.0;  // 225 degrees
    // 1/1080 of the track is an eighth of a turn: 13.625 revolutions, hence 225 degrees. The
    // result is true because the angle changed.
    EXPECT_TRUE(p.view->updateAngle());
    auto t = p.view->spinLayerAnalog().transform();
    // At 225 degrees sine and cosine are both about -0.707, so a turn the wrong way would flip the
    // sign of b; at 180 degrees the sine is 0 and would not show it.
    EXPECT_NEAR(t.a, std::cos(225.0 * M_PI / 180.0), 1e-6);
    EXPECT_NEAR(t.b, std::sin(225.0 * M_PI / 180.0), 1e-6);
}

TEST(TurntableView, StoppedPlatterLoadsWithNoRevolutionsUntilASpeedIsSet) {
    Platter p;
    p.deck->durationSec = 120.0;
    p.view->onTrackLoaded(trackOf("stopped", 120.0));
    EXPECT_EQ(p.view->totalRotationsForTrack(), 0.0);
    p.deck->position = 0.37;
    p.view->update();
    // Position 0.37 times 0 revolutions is still 0.
    EXPECT_EQ(p.view->currentAngle(), 0.0);
    p.view->rotateAt33RPM();
    // The speed is a float widened to double. Writing 100.0 / 3.0 here would differ by about 1e-6
    // and fail the exact comparison.
    EXPECT_EQ(p.view->baseSpeed(), double(100.0f / 3.0f));
    EXPECT_DOUBLE_EQ(p.view->totalRotationsForTrack(), double(100.0f / 3.0f) * 120.0 / 60.0);
    p.view->stopRotation();
    EXPECT_EQ(p.view->baseSpeed(), 0.0);
    // Stopping clears the speed but keeps the revolutions, still about 66.67 for 120 s at 33 1/3.
    EXPECT_DOUBLE_EQ(p.view->totalRotationsForTrack(), double(100.0f / 3.0f) * 120.0 / 60.0);
    EXPECT_FALSE(p.view->spinning());
}

// One platter goes through all the looks in turn, so each step starts from the look and track the
// previous one left.
TEST(TurntableView, LooksShowTheirLayers) {
    Platter p;
    // No track, vinyl look: the mat only.
    p.show();
    EXPECT_TRUE(p.view->spinLayerAnalog().isHidden());
    EXPECT_EQ(p.view->bgLayer().contents(), TurntableLabelImages::mattImage());
    // No track, CD-deck look: both rotating layers hidden, the jog wheel's outer part shown.
    p.view->setAnalogView(false);
    p.show();
    EXPECT_TRUE(p.view->spinLayerAnalog().isHidden());
    EXPECT_TRUE(p.view->spinLayerDigital().isHidden());
    // Checked first because the image is dereferenced for its size below, and because two null
    // images would compare equal.
    ASSERT_TRUE(TurntableLabelImages::cdjOuterImage());
    EXPECT_EQ(p.view->bgLayer().contents(), TurntableLabelImages::cdjOuterImage());
    EXPECT_EQ(p.view->bgLayer().bounds().size, TurntableLabelImages::cdjOuterImage()->size());
    // A track in the CD-deck look: its centre label turns in the jog wheel.
    p.view->onTrackLoaded(trackOf("looks", 60.0));
    p.show();
    EXPECT_FALSE(p.view->spinLayerDigital().isHidden());
    EXPECT_TRUE(p.view->spinLayerAnalog().isHidden());
    ASSERT_TRUE(p.view->cdjInnerImage());
    EXPECT_EQ(p.view->spinLayerDigital().contents(), p.view->cdjInnerImage());
    // Back to vinyl: the record under the label image.
    p.view->setAnalogView(true);
    p.show();
    EXPECT_FALSE(p.view->spinLayerAnalog().isHidden());
    EXPECT_TRUE(p.view->spinLayerDigital().isHidden());
    EXPECT_EQ(p.view->bgLayer().contents(), TurntableLabelImages::recordImage());
    EXPECT_EQ(p.view->spinLayerAnalog().contents(), p.view->trackImage());
    // Unloaded: the empty platter again.
    p.view->onTrackLoaded(nullptr);
    p.show();
    EXPECT_FALSE(p.view->showRecord());
    EXPECT_TRUE(p.view->spinLayerAnalog().isHidden());
    EXPECT_EQ(p.view->bgLayer().contents(), TurntableLabelImages::mattImage());
}

TEST(TurntableView, NewCoverForTheLoadedTrackReplacesItsLabels) {
    Platter p;
    auto loaded = trackOf("loaded-track", 60.0);
    auto other = trackOf("other-track", 60.0);
    p.view->onTrackLoaded(loaded);
    auto before = p.view->trackImage();
    ASSERT_TRUE(before);
    // Posts what the view listens for: the track travels under the key "item", and the sender is
    // null.
    auto post = [](const MediaItemPtr& item) {
        platform::Value info = platform::Value::dict();
        info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(item)));
        platform::NotificationCenter::defaultCenter().post("CoverArtSelectorDone", nullptr, info);
    };
    // A new cover is drawn into the track's labels, then the chooser says it is done.
    auto c = platform::Context::createBitmap(40, 40);
    c->setFillColor({1, 1, 0, 1});
    c->fillRect({0, 0, 40, 40});
    other->processNewCoverArt(c->makeImage());
    post(other);
    // The notice named a track that is not on this deck, so the label must stay as it was. This
    // has to be checked before the loaded track gets its own cover.
    EXPECT_EQ(p.view->trackImage(), before);
    loaded->processNewCoverArt(c->makeImage());
    post(loaded);
    ASSERT_TRUE(p.view->trackImage());
    EXPECT_NE(p.view->trackImage(), before);
}
