// The effects pack's install: a pack archive made by the test is fetched (from a loopback server or
// placed where the fetch puts it), unpacked into the pack folder, the setting set and the
// notification posted; every failure posts it too and changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "AudioUtils/Samples.h"
#include "Library/MediaItem.h"
#include "Networking/EffectsPackDownloader.h"
#include "Support/UserData.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/tools/HttpTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

// File names of the pack's effects, without their extension. expectInstalled looks for the file of
// each catalogue item outside the resource bundle, so a pack track whose file is not made from
// this list fails there. The titles go into single-quoted Python strings, so one with an
// apostrophe would break the script.
const char* const kPackTitles[] = {"Alien alarm", "Aliens", "Laser gun", "Low rider", "Ohhh", "Re Mix", "Reggae drum fill",
                                   "This is serious", "Yes", "Your funky DJ", "Let the bass kick", "Breaking glass 1",
                                   "Breaking glass 2", "Drill baby drill", "Intel", "Jet 1", "Ray gun",
                                   "Rotating blades", "Vinyl static"};

// A pack archive: one small file per effect, inside a folder as the service packs it, plus an
// entry that tries to climb out of the pack folder.
bool makePack(const std::string& zipPath) {
    // Joined as the body of a Python list, such as 'Alien alarm','Aliens', and so on; Python
    // accepts the trailing comma.
    std::string titles;
    for (const char* t : kPackTitles) titles += std::string("'") + t + "',";
    std::string script = "import zipfile\n"
                         "z = zipfile.ZipFile('" + zipPath + "', 'w')\n"
                         "for t in [" + titles + "]:\n"
                         "    z.writestr('effectsPack1/' + t + '.m4a', ('effect ' + t).encode())\n"
                         "z.writestr('../escaped.m4a', b'out')\n"
                         "z.close()\n";
    // The script lies beside the archive, for example effectspack.zip.py, and so goes away with
    // the temporary folder.
    std::string py = zipPath + ".py";
    FILE* f = std::fopen(py.c_str(), "w");
    if (!f) return false;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // A Python exception ends the script with a non-zero status, so a pack that could not be
    // written comes back as false.
    return qvtest::runCommand("/usr/bin/python3 '" + py + "'") == 0;
}

// Gives each test a catalogue and a downloader with no pack installed, and records the completion
// notifications. A test starts the downloader, runs the main run loop through waitForPost, then
// calls expectInstalled or expectFailed to check the downloader, the user setting and the
// catalogue together.
class EffectsPackDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting and the unpacked files are cleared before the catalogue is created, so an
        // install left by an earlier test cannot show up in this one.
        UserData::userData()->setEffectsPackInstalled(false);
        platform::files::remove(UserData::userData()->effectsPack1FilePath());
        catalogue_ = Samples::init();
        downloader_ = EffectsPackDownloader::init();
        downloader_->setZipFilePath(dir_.file("effectspack.zip"));
        platform::NotificationCenter::defaultCenter().addObserver(this, "effectsPackDownloadComplete", nullptr,
                                                                  [this](const platform::Notification& n) {
                                                                      ++posts_;
                                                                      // The sender is kept so that the checks can tell
                                                                      // that the notification came from this test's
                                                                      // downloader.
                                                                      sender_ = n.object;
                                                                  });
    }
    void TearDown() override {
        // The observer's lambda captures this fixture, so it has to be removed before the fixture
        // is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        UserData::userData()->setEffectsPackInstalled(false);
    }
    // Returns at the first notification; the 30 second limit turns one that never comes into a
    // failed assertion instead of a hang.
    bool waitForPost() { return qvtest::runMainUntil([this] { return posts_ > 0; }, 30.0); }
    void expectInstalled() {
        EXPECT_EQ(posts_, 1);
        EXPECT_EQ(sender_, downloader_);
        EXPECT_TRUE(downloader_->downloadCompleted());
        EXPECT_FALSE(downloader_->downloadStarted());
        EXPECT_EQ(downloader_->status(), "Effects pack successfully installed. Enjoy!");
        EXPECT_TRUE(UserData::userData()->isEffectsPackInstalled());
        EXPECT_FALSE(platform::files::exists(downloader_->zipFilePath()));
        // A fatal check, which leaves this helper at once; the section and file checks below make
        // sense only with the pack in the catalogue.
        ASSERT_NE(catalogue_->effectsPack1(), nullptr);
        // One section more than the 4 that expectFailed wants: the installed pack adds its own.
        EXPECT_EQ(catalogue_->validSectionCount(), 5u);
        // Every pack effect's track finds its file.
        for (const auto& item : catalogue_->arrMediaItems())
            if (!item->fileInResourceBundle()) {
                EXPECT_TRUE(platform::files::exists(item->filePath())) << item->filePath();
            }
        // Nothing was written outside the pack folder.
        EXPECT_FALSE(platform::files::exists(MediaItem::documentsPath() + "/escaped.m4a"));
        EXPECT_FALSE(platform::files::exists(MediaItem::oldDocumentsPath() + "/escaped.m4a"));
    }
    // A failure also posts exactly once, so observers are told either way and must read
    // downloadCompleted to know which it was. The catalogue has to stay at its 4 sections without
    // the pack.
    void expectFailed() {
        EXPECT_EQ(posts_, 1);
        EXPECT_EQ(sender_, downloader_);
        EXPECT_FALSE(downloader_->downloadCompleted());
        EXPECT_FALSE(downloader_->downloadStarted());
        EXPECT_EQ(downloader_->errorTitle(), "Failed to download effects pack");
        EXPECT_EQ(downloader_->errorDescription(), "Please try again later");
        EXPECT_EQ(downloader_->status(), "");
        EXPECT_FALSE(UserData::userData()->isEffectsPackInstalled());
        EXPECT_EQ(catalogue_->effectsPack1(), nullptr);
        EXPECT_EQ(catalogue_->validSectionCount(), 4u);
    }

    qvtest::TempDir dir_;
    std::shared_ptr<Samples> catalogue_;
    EffectsPackDownloaderPtr downloader_;
    int posts_ = 0;
    platform::ObjectPtr sender_;
};

TEST_F(EffectsPackDownloaderTest, InstallsAFetchedArchiveAndTheCatalogueGainsThePack) {
    ASSERT_TRUE(makePack(downloader_->zipFilePath()));
    // Enters at the step after the fetch, with the archive already at zipFilePath, so unpacking
    // and installing are tested without a server.
    downloader_->finishedDownloading();
    ASSERT_TRUE(waitForPost());
    expectInstalled();
}

TEST_F(EffectsPackDownloaderTest, DownloadsThePackOverHttpAndInstallsIt) {
    qvtest::TempDir served;
    ASSERT_TRUE(makePack(served.file("pack.zip")));
    qvtest::HttpTestServer server(served.path());
    if (!server.running()) GTEST_SKIP() << "python3 fixture server did not start";
    downloader_->startDownloadingFromUrl(server.url("/pack.zip"));
    // The state in progress is read before waitForPost runs the main run loop; once installed,
    // expectInstalled wants downloadStarted to be false again.
    EXPECT_TRUE(downloader_->downloadStarted());
    EXPECT_EQ(downloader_->status(), "Downloading effects pack, please wait...");
    ASSERT_TRUE(waitForPost());
    expectInstalled();
}

TEST_F(EffectsPackDownloaderTest, AnArchiveThatIsNotAZipInstallsNothing) {
    FILE* f = std::fopen(downloader_->zipFilePath().c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Stands for an error page saved under the archive's name: the file exists and can be read,
    // but it does not unpack as a zip.
    std::fputs("<html>not found</html>", f);
    std::fclose(f);
    downloader_->finishedDownloading();
    ASSERT_TRUE(waitForPost());
    expectFailed();
    // The archive is kept where it was fetched to.
    EXPECT_TRUE(platform::files::exists(downloader_->zipFilePath()));
}

TEST_F(EffectsPackDownloaderTest, AFailedFetchInstallsNothing) {
    qvtest::HttpTestServer server;
    if (!server.running()) GTEST_SKIP() << "python3 test server did not start";
    downloader_->startDownloadingFromUrl(server.url("/status/404"));
    ASSERT_TRUE(waitForPost());
    expectFailed();
    // Unlike the unreadable archive above, a fetch answered with an error status leaves no file at
    // the archive's path.
    EXPECT_FALSE(platform::files::exists(downloader_->zipFilePath()));
}

// Needs no fixture, as packUrl is static and nothing is fetched. The base address ends in a slash
// and the result has a single slash before the edition's folder.
TEST(EffectsPackUrlTest, IsUnderTheEditionsFolderOfTheService) {
    UserData::setWebServiceBaseUrl("http://service.invalid/");
    EXPECT_EQ(EffectsPackDownloader::packUrl(), "http://service.invalid/quorvane/effects/pack.zip");
    // The base address is static and outlives this test, so it is reset for the tests that run
    // after it.
    UserData::setWebServiceBaseUrl("");
}

}  // namespace
