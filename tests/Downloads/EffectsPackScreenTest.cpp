// The effects pack's screens: the downloader fetches the pack from the fixture web service when it
// appears and installs it into "effectsPack1", showing its progress; failures are told by an
// alert; the description follows the edition.
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "Networking/EffectsPackDownloader.h"
#include "Networking/EffectsPackInfo.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"
#include "tests/Downloads/DownloadsTestSupport.h"

namespace {

// Drives the downloader screen from its appearing to its outcome against a local web service, and
// checks what it shows, stores and announces. SetUp brings the shared settings and the install
// folder to a not-installed state and counts the completion posts. A test then serves or withholds
// the pack, makes the screen appear and turns the main run loop until the outcome arrives. The
// settings are shared between tests, so TearDown clears the installed flag again. The info screen
// is tested apart from this fixture, without a server, by its texts and one simulated button tap.
class EffectsPackScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest calls TearDown even after this skip, so TearDown must not count on the
        // observer having been added.
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
        UserData::userData()->setEffectsPackInstalled(false);
        // Effects left by an earlier run would satisfy the file checks without any install.
        platform::files::remove(UserData::userData()->effectsPack1FilePath());
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "effectsPackDownloadComplete", nullptr, [this](const platform::Notification&) { ++posts; });
    }
    void TearDown() override {
        // The callback captures this fixture, so it has to go before the fixture does; a later
        // post would otherwise reach a destroyed object.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        UserData::userData()->setEffectsPackInstalled(false);
    }
    // A pack archive in the service's edition folder: two effects in a folder.
    void servePack() {
        std::string zip = service.path("ed1/effects/pack.zip");
        platform::files::createDirectory(platform::paths::deletingLastComponent(zip), true, 0755);
        // The entries carry their own effectsPack1 folder, while packFile() looks for Horn.m4a
        // directly in the install folder, so the effects must not land one folder deeper. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(qvtest::runCommand("python3 -c \"import zipfile\nz=zipfile.ZipFile('" + zip +
                                     "','w')\nz.writestr('effectsPack1/Horn.m4a',b'horn')\n"
                                     "z.writestr('effectsPack1/Laser.m4a',b'laser')\nz.close()\""),
                  0);
    }
    std::string packFile(const std::string& name) const {
        return platform::paths::append(UserData::userData()->effectsPack1FilePath(), name);
    }

    // Members are destroyed in reverse order: the alert recorder and the network answers go first,
    // then the server, and the resources folder naming "ed1" last.
    dltest::EditionResources resources;
    dltest::Service service;
    dltest::FakeNetwork network;
    dltest::AlertRecorder alerts;
    int posts = 0;
};

TEST_F(EffectsPackScreenTest, AppearingDownloadsAndInstallsThePack) {
    servePack();
    auto screen = EffectsPackDownloader::init();
    ASSERT_TRUE(screen->view());
    ASSERT_EQ(screen->layoutError(), "");
    EXPECT_EQ(screen->title(), "Effects Pack");
    ASSERT_TRUE(screen->statusLabel && screen->progressView && screen->activity);
    EXPECT_EQ(screen->contentSizeForViewInPopover(), platform::Size(320, 392));
    screen->beginAppearanceTransition(true);
    screen->endAppearanceTransition();
    // Checked before the run loop turns, so the waiting text must be set while the screen appears,
    // not when the first data arrives.
    EXPECT_EQ(screen->statusLabel->text(), "Downloading effects pack, please wait...");
    EXPECT_TRUE(screen->activity->isAnimating());
    // The post is the signal that the work is over; the checks below read the final state only
    // after it.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return posts > 0; }, 30.0));
    EXPECT_TRUE(screen->downloadCompleted());
    EXPECT_EQ(screen->statusLabel->text(), "Effects pack successfully installed. Enjoy!");
    EXPECT_FALSE(screen->activity->isAnimating());
    EXPECT_FLOAT_EQ(screen->progressView->progress(), 1.0f);
    EXPECT_EQ(platform::files::readText(packFile("Horn.m4a")).value_or(""), "horn");
    EXPECT_EQ(platform::files::readText(packFile("Laser.m4a")).value_or(""), "laser");
    EXPECT_TRUE(UserData::userData()->isEffectsPackInstalled());
    EXPECT_EQ(service.countRequests("/ed1/effects/pack.zip"), 1u);
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(EffectsPackScreenTest, FailuresAreToldByAnAlert) {
    struct Case {
        const char* name;
        int internet, host;
        bool servePack;
        std::pair<std::string, std::string> alert;
        bool posts;
    } cases[] = {
        {"no pack on the service", 2, 2, false, {"Failed to download effects pack", "Please try again later"}, true},
        {"offline", 0, 0, true, {"No Internet Connection", "Please connect your device to the Internet and try again"}, false},
        {"host down", 2, 0, true, {"Downloads Service Not Reachable", Utils::serviceUnreachableMessage()}, false},
    };
    for (const auto& c : cases) {
        network.set(c.internet, c.host);
        // The pack is served in the offline and host-down cases too, so only the faked network
        // status can make them fail.
        if (c.servePack) servePack();
        else platform::files::remove(service.path("ed1/effects/pack.zip"));
        alerts.alerts.clear();
        posts = 0;
        auto screen = EffectsPackDownloader::init();
        screen->view();
        screen->beginAppearanceTransition(true);
        screen->endAppearanceTransition();
        // The missing pack must bring both an alert and a post, in either order, so the wait
        // covers both; the other cases wait for the alert alone. A timeout is not checked here but
        // shows up in the assertions below.
        qvtest::runMainUntil([&] { return !alerts.alerts.empty() && (!c.posts || posts > 0); }, 30.0);
        ASSERT_EQ(alerts.alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts.alerts[0], c.alert) << c.name;
        EXPECT_EQ(posts > 0, c.posts) << c.name;
        EXPECT_FALSE(screen->downloadCompleted()) << c.name;
        EXPECT_EQ(screen->statusLabel->text(), "") << c.name;
        EXPECT_FALSE(UserData::userData()->isEffectsPackInstalled()) << c.name;
    }
}

class StartView : public EffectsPackStartView {
public:
    void onGetEffectsPackButtonTouched() override { ++opened; }
    int opened = 0;
};

TEST(EffectsPackInfoTest, DescribesThePackOfTheEditionAndLeadsToTheDownload) {
    struct Case {
        int brand;
        const char* start;  // "" keeps the layout's text
    } cases[] = {{1, "This pack includes 20 awesome pro sound effects\r\n\r\nSpice up"},
                 {15, "This pack includes 20 awesome"},
                 {3, "This pack includes 15 SFX custom made by Brakkon"},
                 {5, "This pack includes 10 SFX custom made by Marrow Tieg"},
                 {16, "This pack includes 23 SFX custom made by Emrik Varlo"},
                 {7, ""}, {0, ""}, {17, ""}};
    // rfind with position 0 can match only at the very start, so 0 means the text begins with
    // c.start and anything else gives npos.
    for (const auto& c : cases) EXPECT_EQ(EffectsPackInfo::descriptionForBrand(c.brand).rfind(c.start, 0), 0u) << c.brand;
    std::string brakkon = EffectsPackInfo::descriptionForBrand(3);
    std::string tail = "songs.\r\nGet the crowd going wild with that unique Brakkon quirkiness!";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap to a
    // huge position and substr would throw.
    ASSERT_GT(brakkon.size(), tail.size());
    EXPECT_EQ(brakkon.substr(brakkon.size() - tail.size()), tail);

    auto info = EffectsPackInfo::init();
    ASSERT_TRUE(info->view());
    ASSERT_EQ(info->layoutError(), "");
    EXPECT_EQ(info->title(), "Get Effects");
    // The layout ties views to code by tag: 2 is the description, 1 the button. A missing tag or a
    // view of another class gives null here.
    auto* label = dynamic_cast<platform::Label*>(info->view()->viewWithTag(2));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), EffectsPackInfo::descriptionForBrand(UserData::getProductBrandID()));
    auto start = std::make_shared<StartView>();
    info->setStartupView(start);
    auto* button = dynamic_cast<platform::Button*>(info->view()->viewWithTag(1));
    ASSERT_TRUE(button);
    // The tap is delivered within this call, so the count can be read without turning the run
    // loop.
    button->sendActionsForControlEvents(platform::TouchUpInside);
    EXPECT_EQ(start->opened, 1);
}

}  // namespace
