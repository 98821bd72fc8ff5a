// The cover-art chooser against a loopback cover-art service: results, previews, Done and Cancel.
#include <gtest/gtest.h>

#include <fstream>

#include "Library/CoverArtSelector.h"
#include "Library/TurntableLabelImages.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"
#include "CoverArtService.h"

namespace {

using platform::Color;

// Adds a track, an alert recorder and a notification recorder to the served folder of the base
// fixture. Cases write the service's replies with picture() and service(), bring a chooser up with
// open(), and read the outcome from the members the observer fills.
class CoverArtSelectorTest : public CoverArtServiceTest {
protected:
    void SetUp() override {
        CoverArtServiceTest::SetUp();
        // The skip in the base SetUp returns from that function only, so this one has to ask for
        // itself before it goes on.
        if (IsSkipped()) return;
        Utils::setAlertPresenter([this](const std::string& title, const std::string& message) {
            alerts.push_back(title + ": " + message);
        });
        platform::NotificationCenter::defaultCenter().addObserver(
            this, CoverArtSelector::kDoneNotification, nullptr, [this](const platform::Notification& n) {
                ++doneCount;
                // This is a strong hold on the chooser that posted, which keeps it alive after a
                // case has dropped its own pointer.
                doneObject = n.object;
                // Done sends a payload even when no cover was applied, while Cancel sends none;
                // this flag tells the two apart where doneItem is null in both.
                hadUserInfo = n.userInfo.has_value();
                const platform::Value* item = n.info("item");
                doneItem = item ? std::dynamic_pointer_cast<MediaItem>(item->asObject()) : nullptr;
            });
        platform::files::createDirectory(MediaItem::documentsPath());
        track = MediaItem::init();
        track->setFileName("chooser-track");
        track->setFileType("mp3");
        // The artist has to match the name service() writes its reply under, "api/artist/Band".
        track->setArtist("Band");
        track->setTitle("Song");
    }
    void TearDown() override {
        // The observer and the alert presenter both captured this fixture, so they are taken away
        // before it is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        Utils::setAlertPresenter(nullptr);
        CoverArtServiceTest::TearDown();
    }
    // A 300 x 200 picture of one colour, served at "img/<name>.png"; answers its address.
    std::string picture(const std::string& name, Color colour) {
        // The shape is deliberately not square: a 150 x 150 preview cannot come from scaling alone
        // without distortion. With one colour throughout, a single pixel is enough to tell which
        // picture was used.
        auto c = platform::Context::createBitmap(300, 200);
        c->setFillColor(colour);
        c->fillRect(platform::Rect(0, 0, 300, 200));
        // The base SetUp removes the "img" folder before each test, so it has to be made again
        // before the PNG is written.
        qvtest::runCommand("mkdir -p '" + dir_->file("img") + "'");
        EXPECT_TRUE(c->makeImage()->writePNG(dir_->file("img/" + name + ".png")));
        return server_->url("/img/" + name + ".png");
    }
    // A service that finds `releaseImages` for release 1 and `artistImages` for the artist.
    void service(const std::vector<std::string>& releaseImages, const std::vector<std::string>& artistImages) {
        // The first address becomes the primary image and the others secondary. Preview and full
        // picture share one address, so a missing file is missing as both.
        auto images = [](const std::vector<std::string>& urls) {
            std::string xml = "<images>";
            for (size_t i = 0; i < urls.size(); ++i)
                xml += "<image type=\"" + std::string(i == 0 ? "primary" : "secondary") + "\" uri=\"" + urls[i] +
                       "\" uri150=\"" + urls[i] + "\"/>";
            return xml + "</images>";
        };
        // The "1" at the end of the found address is the release id that leads the look-up to the
        // file written next. Without a "uri" element there is no release to ask for.
        file("api/search", releaseImages.empty() ? "<resp/>" : "<resp><uri>http://www.example/release/1</uri></resp>");
        file("api/release/1", "<resp><release>" + images(releaseImages) + "</release></resp>");
        file("api/artist/Band", "<resp><artist>" + images(artistImages) + "</artist></resp>");
    }

    // Brings the chooser up in the order a screen would, view and layout before viewWillAppear.
    // The search may still be running on return, so a case that needs its outcome calls
    // waitForResults().
    std::shared_ptr<CoverArtSelector> open() {
        auto chooser = CoverArtSelector::initWithNibName("CoverArtSelector", track);
        EXPECT_TRUE(chooser->view());
        EXPECT_TRUE(chooser->layoutError().empty()) << chooser->layoutError();
        chooser->viewWillAppear(false);
        return chooser;
    }
    // The second wait has a condition that is never true, so it runs the main loop for its full
    // 0.1 s and lets work that follows the end of the look-up be served.
    void waitForResults(const std::shared_ptr<CoverArtSelector>& chooser) {
        EXPECT_TRUE(qvtest::runMainUntil([&] { return chooser->coverArt()->finished(); }, 20));
        qvtest::runMainUntil([] { return false; }, 0.1);
    }

    MediaItemPtr track;
    std::vector<std::string> alerts;
    int doneCount = 0;
    platform::ObjectPtr doneObject;
    bool hadUserInfo = false;
    MediaItemPtr doneItem;
};

TEST_F(CoverArtSelectorTest, ChosenCoverBecomesTheTracksCover) {
    std::string red = picture("red", Color(1, 0, 0)), green = picture("green", Color(0, 1, 0)),
                blue = picture("blue", Color(0, 0, 1));
    service({red, green}, {blue});
    auto chooser = open();
    waitForResults(chooser);
    EXPECT_EQ(chooser->statusText(), "3 images found");
    ASSERT_TRUE(chooser->coverArtUrls());
    // Release images come before artist images, and within the release the primary one leads, so
    // index 1 is green in the checks below.
    EXPECT_EQ(*chooser->coverArtUrls(), (std::vector<std::string>{red, green, blue}));
    EXPECT_EQ(chooser->coverFlow()->numberOfImages(), 3);

    // The previews arrive from the worker, cropped and scaled to 150 x 150.
    CoverFlowView* flow = chooser->coverFlow();
    // An image slot is empty until its preview has come in; the look-up being finished does not
    // mean that the previews are there.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return flow->imageAt(0) && flow->imageAt(1) && flow->imageAt(2); }, 20));
    EXPECT_EQ(flow->imageAt(1)->size(), platform::Size(150, 150));
    EXPECT_EQ(flow->imageAt(1)->colorAt(75, 75), Color(0, 1, 0));

    // The selection is made in the cover flow and must reach the chooser, which done() then relies
    // on to pick the address.
    flow->setSelectedIndex(1);
    EXPECT_EQ(chooser->selectedIndex(), 1);
    chooser->done();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(doneObject.get(), chooser.get());
    EXPECT_EQ(doneItem, track);
    ASSERT_TRUE(chooser->selectedImageUrl());
    EXPECT_EQ(*chooser->selectedImageUrl(), green);
    auto square = platform::Image::imageWithContentsOfFile(track->getSquareCoverImageFilePath());
    ASSERT_TRUE(square);
    // The middle pixel is measured from the image's own size, so the check does not depend on how
    // large the square cover is stored.
    EXPECT_EQ(square->colorAt(square->pixelWidth() / 2, square->pixelHeight() / 2), Color(0, 1, 0));
    EXPECT_TRUE(platform::files::exists(track->getCoverImageFilePath()));
    // The deck's label is drawn from the new cover (green in its middle), not the placeholder.
    auto label = track->getCachedTrackImage(MediaItem::kCDJLabel, TurntableLabelImages::cdjImageSize());
    ASSERT_TRUE(label);
    // rfind with position 0 tests for a prefix: it gives 0 for a name that starts with
    // "DummyMediaItem." and npos for one that does not.
    EXPECT_EQ(platform::paths::lastComponent(track->cachedTrackImagePath(MediaItem::kCDJLabel,
                                                                          TurntableLabelImages::cdjImageSize(), 1.0))
                  .rfind("DummyMediaItem.", 0),
              std::string::npos);
    EXPECT_EQ(alerts.size(), 0u);
}

TEST_F(CoverArtSelectorTest, StatusLineAndDoneWithoutACover) {
    struct Case {
        const char* name;
        int releaseImages;       // served pictures
        bool fullImageMissing;   // the chosen picture answers 404
        const char* status;
        bool alert;
    };
    const Case cases[] = {
        {"nothing found", 0, false, "No images found.", true},
        {"one image", 1, false, "One image found.", false},
        {"full image missing", 2, true, "2 images found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the rows, so what the observer and presenter gathered for the
        // previous row is cleared first.
        alerts.clear();
        doneCount = 0;
        std::vector<std::string> urls;
        for (int i = 0; i < c.releaseImages; ++i) urls.push_back(picture("p" + std::to_string(i), Color(1, 1, 0)));
        // No picture is written under this name, so the address answers 404. It replaces the first
        // entry, the one chosen when nothing is selected, while the search still counts two
        // images.
        if (c.fullImageMissing) urls[0] = server_->url("/img/missing.png");
        service(urls, {});
        // A square cover left by an earlier row would make the existence check at the end pass or
        // fail for the wrong reason.
        std::remove(track->getSquareCoverImageFilePath().c_str());
        auto chooser = open();
        waitForResults(chooser);
        EXPECT_EQ(chooser->statusText(), c.status);
        EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            EXPECT_EQ(alerts[0], std::string(CoverArtSelector::kNoImagesTitle) + ": " + CoverArtSelector::kNoImagesMessage);
        }
        chooser->done();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(doneCount, 1);
        EXPECT_TRUE(hadUserInfo);
        // Of the three rows only "one image" applies a cover: the first has nothing to choose and
        // the last cannot fetch its choice. Done is posted with a payload in all of them.
        bool applied = c.releaseImages > 0 && !c.fullImageMissing;
        EXPECT_EQ(doneItem != nullptr, applied);
        EXPECT_EQ(platform::files::exists(track->getSquareCoverImageFilePath()), applied);
    }
}

TEST_F(CoverArtSelectorTest, DoneBeforeResultsAppliesNothing) {
    service({picture("late", Color(1, 0, 0))}, {});
    auto chooser = open();
    chooser->done();
    // The look-up has to reach its finished state even though the chooser was closed before, or
    // this wait would run out and fail.
    waitForResults(chooser);
    EXPECT_EQ(doneCount, 1);
    EXPECT_TRUE(hadUserInfo);
    EXPECT_FALSE(doneItem);
    EXPECT_FALSE(chooser->selectedImageUrl());
    // The results that come after the chooser has gone are dropped.
    EXPECT_EQ(chooser->statusText(), "Searching for images...");
    EXPECT_EQ(chooser->coverFlow()->numberOfImages(), 0);
}

TEST_F(CoverArtSelectorTest, CancelPostsWithoutPayloadAndDropsLaterResults) {
    // An empty service is the outcome that changes the status line and raises an alert in the
    // table above, so here a result slipping through after the cancel would show.
    service({}, {});
    auto chooser = open();
    chooser->cancel();
    waitForResults(chooser);
    EXPECT_EQ(doneCount, 1);
    // The flag starts out false, so it only means something together with the count above, which
    // proves that the notification came.
    EXPECT_FALSE(hadUserInfo);
    EXPECT_FALSE(chooser->selectedImageUrl());
    EXPECT_TRUE(alerts.empty());  // "No images found" would have come after the cancel
    EXPECT_EQ(chooser->statusText(), "Searching for images...");
}

TEST_F(CoverArtSelectorTest, PreviewsArrivingAfterTheChooserHasGoneAreDropped) {
    service({picture("a", Color(1, 0, 0)), picture("b", Color(0, 1, 0))}, {});
    std::weak_ptr<CoverArtSelector> weak;
    {
        auto chooser = open();
        weak = chooser;
        // This waits for the look-up and not for the two previews, which may still be on their way
        // when the chooser is cancelled and released.
        waitForResults(chooser);
        EXPECT_EQ(chooser->statusText(), "2 images found");
        chooser->cancel();
    }
    platform::RunLoop::main().runUntilIdle();
    doneObject.reset();  // the notification's hold
    // Gives late previews 0.3 s to be delivered. The weak pointer then shows that neither a
    // delivery nor a pending request still holds the chooser.
    qvtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
