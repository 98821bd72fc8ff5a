/*
 * Exercises Utils against the real main run loop, notification center and file system. Posts and
 * alerts are normally queued for the main thread, so a test sees nothing until it turns
 * RunLoop::main(), either directly or through qvtest::runMainUntil. The display locale, device
 * facts and alert presenter outlive a single test. A test therefore sets the values it needs and
 * leaves the saved or neutral ones behind for whatever runs next. The file tests work in the
 * application's own documents and temporary folders and remove the entries they made there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using platform::NotificationCenter;
using platform::RunLoop;
using platform::Value;

namespace {

// Collects the notifications of one name delivered to the test (main) thread.
struct Recorder {
    std::string name;
    std::vector<platform::Notification> seen;
    // Parallel to seen: index k in both vectors belongs to the same delivery.
    std::vector<bool> onMain;
    explicit Recorder(std::string n) : name(std::move(n)) {
        // The null object means posts are taken whatever object they carry. The callback holds
        // this, so a Recorder has to stay at one address while it is registered.
        NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const platform::Notification& n) {
            seen.push_back(n);
            onMain.push_back(RunLoop::isMainThread());
        });
    }
    // Without this the center would keep calling into a Recorder that has already left the test's
    // stack.
    ~Recorder() { NotificationCenter::defaultCenter().removeObserver(this); }
};

}  // namespace

TEST(UtilsNotifications, APostFromTheMainThreadArrivesLaterAndInOrder) {
    Recorder r("utilsOrder");
    // sendNotificationValue wraps its argument under the key "value", which is where the loop
    // below reads the number back.
    for (int i = 0; i < 5; ++i) Utils::sendNotificationValue("utilsOrder", nullptr, Value(i));
    EXPECT_TRUE(r.seen.empty());  // never inside the poster's call
    RunLoop::main().runUntilIdle();
    // An ASSERT, since the indexing that follows would run past the end if a post were lost.
    ASSERT_EQ(r.seen.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.seen[size_t(i)].info("value")->intOr(-1), i);
}

// Tells a notification without userInfo from one whose userInfo is an empty dictionary. Five posts
// go through one queue, so seen[0] to seen[4] match the calls in the order they are written.
TEST(UtilsNotifications, UserInfoFormsOfTheFourOperations) {
    Recorder r("utilsInfo");
    auto obj = std::make_shared<platform::Object>();
    Utils::sendNotification("utilsInfo", obj);                                 // none
    Utils::sendNotificationValue("utilsInfo", obj, Value());                   // nil value: empty dict
    Utils::sendNotificationValue("utilsInfo", obj, Value("x"));                // {"value": "x"}
    Utils::sendNotification("utilsInfo", obj, Value::dict());                  // empty, as given
    // An empty optional counts as no userInfo at all, unlike the empty dictionary one call
    // earlier. The false asks for a queued post without waiting.
    Utils::sendNotification("utilsInfo", obj, std::optional<Value>(), false);  // none
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(r.seen.size(), 5u);
    EXPECT_FALSE(r.seen[0].userInfo.has_value());
    ASSERT_TRUE(r.seen[1].userInfo.has_value());
    EXPECT_EQ(r.seen[1].userInfo->size(), 0u);
    EXPECT_EQ(r.seen[2].info("value")->stringOr(""), "x");
    ASSERT_TRUE(r.seen[3].userInfo.has_value());
    EXPECT_EQ(r.seen[3].userInfo->size(), 0u);
    EXPECT_FALSE(r.seen[4].userInfo.has_value());
    for (auto& n : r.seen) EXPECT_EQ(n.object, obj);
}

// A main thread that queued the post and then waited for it would wait for itself forever, so a
// waiting post has to be delivered within the call. The loop is not turned here, which proves that
// delivery did not depend on it.
TEST(UtilsNotifications, WaitingFromTheMainThreadPostsInline) {
    Recorder r("utilsInline");
    Utils::sendNotification("utilsInline", nullptr, std::nullopt, true);
    EXPECT_EQ(r.seen.size(), 1u);
}

TEST(UtilsNotifications, PostsFromWorkersArriveOnMainInEachThreadsOrder) {
    Recorder r("utilsThreads");
    std::atomic<int> finished{0};
    // Runs on both workers at once. Each post carries the worker's number and a running index, so
    // the order can be checked per thread afterwards.
    auto poster = [&](int who) {
        for (int i = 0; i < 50; ++i) {
            Value info = Value::dict();
            info.set("who", who);
            info.set("i", i);
            Utils::sendNotification("utilsThreads", nullptr, info);
        }
        // Counted only after the thread's last post. Deliveries may still be queued at that
        // moment, which is why the wait below asks for 100 recorded posts as well.
        ++finished;
    };
    std::thread a(poster, 0), b(poster, 1);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return finished == 2 && r.seen.size() == 100; }, 20));
    a.join();
    b.join();
    // The index expected next from each worker. The two streams may interleave freely: for the
    // deliveries a0, b0, a1 the counters go {1,0}, {1,1}, {2,1}. Only a swap or a gap within one
    // thread's own posts fails.
    int next[2] = {0, 0};
    for (size_t k = 0; k < r.seen.size(); ++k) {
        int who = int(r.seen[k].info("who")->intOr(-1));
        // Guards next[who]: a post without "who" yields -1 and would index outside the array.
        ASSERT_TRUE(who == 0 || who == 1);
        EXPECT_EQ(r.seen[k].info("i")->intOr(-1), next[who]++);
        EXPECT_TRUE(r.onMain[k]);
    }
}

// The counterpart of the inline case: the worker blocks in the call until the main thread has
// delivered. The main thread must therefore turn its loop before it joins, or neither thread would
// move on.
TEST(UtilsNotifications, WaitingFromAWorkerReturnsAfterDelivery) {
    Recorder r("utilsWait");
    std::atomic<bool> returned{false};
    std::atomic<size_t> seenWhenReturned{0};
    std::thread t([&] {
        Utils::sendNotification("utilsWait", nullptr, std::nullopt, true);
        // Read on the worker without a lock. This relies on the waiting call returning only after
        // the main thread has appended the entry, and on no other post of this name.
        seenWhenReturned = r.seen.size();
        // Set last, so that once the main thread sees it, seenWhenReturned already holds its
        // value.
        returned = true;
    });
    ASSERT_TRUE(qvtest::runMainUntil([&] { return returned.load(); }, 20));
    t.join();
    EXPECT_EQ(seenWhenReturned.load(), 1u);
    EXPECT_TRUE(r.onMain.at(0));
}

// Checks that the loop can be re-entered: a handler running inside one pass turns the loop again,
// and other work must still get through. One post and a zero-delay timer are set up before the
// handler is queued, and a second post is made inside it.
TEST(UtilsNotifications, ANestedPassDeliversQueuedPostsAndTimers) {
    Recorder r("utilsNested");
    std::vector<std::string> order;
    bool timerFired = false;
    RunLoop::main().addTimer(0, false, [&](platform::Timer&) { timerFired = true; });
    Utils::sendNotification("utilsNested", nullptr);
    RunLoop::main().perform([&] {
        // A handler that turns the loop itself (as a blocking download does).
        Utils::sendNotification("utilsNested", nullptr);
        // Several short passes, so the test does not depend on the timer and both posts being
        // handled in a single one.
        for (int i = 0; i < 3; ++i) RunLoop::main().runOnce(0.01);
        // Freezes the count at the moment the handler ends. The checks after the outer pass could
        // not tell a nested delivery from one made once the handler had returned.
        order.push_back("handler done with " + std::to_string(r.seen.size()));
    });
    // Both posts queued before the handler must have been delivered by its nested passes.
    RunLoop::main().runOnce(0);
    EXPECT_EQ(r.seen.size(), 2u);
    EXPECT_TRUE(timerFired);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "handler done with 2");
}

// A unit is left only when the value exceeds 1024 of it, not when it reaches it. So 1024 stays in
// bytes, 1025 / 1024 gives "1.00 KB", and 1048576 / 1024 gives "1024.00 KB". GB is the last step,
// so 2048 GB is not turned into a larger unit. Plain bytes carry no decimals.
TEST(Utils, FormatStorageSpace) {
    Utils::setDisplayLocale(std::locale::classic());
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {512, "512 bytes"},
        {1024, "1024 bytes"},
        {1025, "1.00 KB"},
        {1048576, "1024.00 KB"},
        {1572864, "1.50 MB"},
        {5ull * 1024 * 1024 * 1024, "5.00 GB"},
        {2048ull * 1024 * 1024 * 1024, "2048.00 GB"},
    };
    for (auto& c : cases) EXPECT_EQ(Utils::formatStorageSpace(c.bytes), c.text) << c.bytes;
    // This overload does no scaling: it takes the number, the unit text and the count of decimals,
    // rounding 3.14159 to 3.142.
    EXPECT_EQ(Utils::formatStorageSpace(3.14159, "MB", 3), "3.142 MB");
}

namespace {
// A locale with a decimal comma and groups of three split by a point. Grouping is switched on
// deliberately, so that code which honoured it would print 1.024,00 and fail the test.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
}  // namespace

TEST(Utils, DisplayTextsUseTheDisplayLocaleButNoGrouping) {
    // The locale takes ownership of the facet, which is why nothing here deletes it.
    Utils::setDisplayLocale(std::locale(std::locale::classic(), new CommaPoint));
    EXPECT_EQ(Utils::formatStorageSpace(1572864), "1,50 MB");
    EXPECT_EQ(Utils::formatStorageSpace(1048576), "1024,00 KB");
    EXPECT_EQ(Utils::getDecimalFormatter().stringFromNumber(1234.5), "1234,5");
    // Goes back to the classic locale, both for the checks below and for later tests that expect a
    // decimal point.
    Utils::setDisplayLocale(std::locale::classic());
    EXPECT_EQ(Utils::getDecimalFormatter().stringFromNumber(1234.5), "1234.5");
    EXPECT_EQ(Utils::getDecimalFormatter().stringFromNumber(2.0), "2");
    // The value rounds to zero, and the minus sign must go with it rather than leave "-0".
    EXPECT_EQ(Utils::getDecimalFormatter().stringFromNumber(-0.0001), "0");
}

TEST(Utils, DevicePlatformTable) {
    struct Case {
        const char* machine;
        // -1 marks a machine string without an entry in the table. Such a device has an empty
        // name, yet it is not reported as unsupported.
        int code;
        const char* name;
        bool unsupported;
    } cases[] = {
        {"iPhone1,1", 0, "Original iPhone", true},  {"iPhone1,2", 1, "iPhone 3G", true},
        {"iPhone2,1", 2, "iPhone 3G S", false},     {"iPod1,1", 3, "Original iPod Touch", true},
        {"iPod2,1", 4, "2nd generation iPod Touch", true}, {"x86_64", 5, "Simulator", false},
        {"i386", 5, "Simulator", false},             {"iPad2,3", 14, "iPad 2 CDMA", false},
        {"iPhone5,1", -1, "", false},
    };
    DeviceFacts saved = Utils::deviceFacts();
    for (auto& c : cases) {
        // Starts from the saved record each time, so only the machine string differs between
        // cases.
        DeviceFacts f = saved;
        f.machine = c.machine;
        Utils::setDeviceFacts(f);
        EXPECT_EQ(Utils::devicePlatform(), c.code) << c.machine;
        EXPECT_EQ(Utils::devicePlatformName(), c.name) << c.machine;
        EXPECT_EQ(Utils::platformUnsupported(), c.unsupported) << c.machine;
    }
    // The loop uses EXPECT, so a failing case still reaches this line and the real facts come
    // back.
    Utils::setDeviceFacts(saved);
}

TEST(Utils, ScreenFactsComeFromTheSettableRecord) {
    DeviceFacts saved = Utils::deviceFacts();
    DeviceFacts f = saved;
    f.iPad = false;
    f.screenScale = 2.0;
    f.systemVersion = "3.1.3";
    Utils::setDeviceFacts(f);
    EXPECT_FALSE(Utils::isiPad());
    EXPECT_EQ(Utils::screenScale(), 2.0);
    EXPECT_FALSE(Utils::isiOS4orLater());
    f.iPad = true;
    // The iPad flag alone is not enough: a device that cannot report its idiom counts as no iPad,
    // although iPad is true here.
    f.canReportIdiom = false;
    // A scale of zero stands for an unknown one and must read as 1.0.
    f.screenScale = 0;
    f.systemVersion = "4.2.1";
    Utils::setDeviceFacts(f);
    EXPECT_FALSE(Utils::isiPad());
    EXPECT_EQ(Utils::screenScale(), 1.0);
    EXPECT_TRUE(Utils::isiOS4orLater());
    Utils::setDeviceFacts(saved);
    EXPECT_TRUE(Utils::isiPad());  // the desktop stands in for an iPad
    EXPECT_FALSE(Utils::deviceFacts().deviceName.empty());
}

TEST(Utils, UserAddedMusicFiles) {
    std::string docs = platform::paths::documentsFolder();
    struct Case {
        const char* name;
        // Whether the file should be offered as the user's own music. A stem of 32 hexadecimal
        // digits in either case, or of the dashed 8-4-4-4-12 form, hides a file, and so does the
        // full pattern of a recorded mix. Otherwise the extension decides, with upper case
        // accepted.
        bool listed;
    } cases[] = {
        {"Song.MP3", true},
        {"0123456789abcdef0123456789abcdef.mp3", false},
        {"01234567-89ab-cdef-0123-456789abcdef.wav", false},
        {"0123456789abcdef 123456789abcdef.mp3", true},  // 32 characters with a blank
        {"0123456789abcdef_123456789abcdef.m4a", true},  // 32 characters with "_"
        // 16 accented letters: 32 bytes of UTF-8, no hex digits; 32 letters past "f".
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.mp3", true},
        {"ghijklmnopqrstuvwxyzghijklmnopqr.wav", true},
        {"0123456789ABCDEF0123456789ABCDEF.wav", false},
        {"notes.txt", false},
        {"mix.aiff", true},
        {"noextension", false},
        // The mixes this application recorded stay where they are; look-alikes are the user's.
        {"Quorvane.mix.20261215_104731.wav", false},
        {"Quorvane.mix.20261215_104731-2.wav", false},
        {"Quorvane.mix.20261215_104731.mp3", true},
        {"Quorvane.mix.20261215_1047.wav", true},
        {"Quorvane.mix.party night.wav", true},
        {"Quorvane.mix.20261215_104731-.wav", true},
        {"Other.mix.20261215_104731.wav", true},
    };
    // One byte is no valid audio, so the listing must go by name and not by content.
    for (auto& c : cases) platform::files::writeAtomically(docs + "/" + c.name, std::string_view("x"));
    // A folder with a music extension, which must not be taken for a file.
    platform::files::createDirectory(docs + "/folder.mp3");
    Utils utils;
    auto found = utils.getUserAddedMusicFiles();
    for (auto& c : cases) {
        // Looks up each full path instead of comparing the whole list, so other files in the
        // documents folder do not disturb the test.
        bool present = std::find(found.begin(), found.end(), docs + "/" + c.name) != found.end();
        EXPECT_EQ(present, c.listed) << c.name;
    }
    EXPECT_EQ(std::find(found.begin(), found.end(), docs + "/folder.mp3"), found.end());
    for (auto& c : cases) platform::files::remove(docs + "/" + c.name);
    platform::files::remove(docs + "/folder.mp3");
    EXPECT_TRUE(utils.getSupportedAudioFileTypes().count("wave"));
    EXPECT_EQ(utils.getSupportedAudioFileTypes().size(), 11u);
}

// Only folders of ended processes go: a "run-<UUID>" folder whose lock nobody holds. This
// process's own folder, a folder without the lock file and other names stay.
TEST(Utils, TemporaryFoldersOfEndedProcessesAreRemovedAndNothingElse) {
    std::string base = Utils::getTempDirPath();
    // Asked for before the removal, so that this process's own folder is there to be spared.
    std::string mine = Utils::getProcessTempFolder();
    ASSERT_FALSE(mine.empty());
    std::string ended = base + "/run-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    std::string unlocked = base + "/run-11111111-2222-3333-4444-555555555555";
    // Same identifier as the ended folder but another prefix, so only the "run-" part can save it.
    std::string other = base + "/party-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    for (const std::string& d : {ended, unlocked, other}) ASSERT_TRUE(platform::files::createDirectory(d, true, 0700));
    // The file exists but nobody holds a lock on it, which is how the folder of an ended process
    // looks.
    ASSERT_TRUE(platform::files::writeAtomically(ended + "/.owner.lock", std::string_view(), 0600));
    // Makes the folder non-empty, so its removal has to take the contents along.
    ASSERT_TRUE(platform::files::writeAtomically(ended + "/upload.part", std::string_view("half"), 0600));
    EXPECT_EQ(Utils::removeTempFoldersOfEndedProcesses(), 1u);
    EXPECT_FALSE(platform::files::exists(ended));
    EXPECT_TRUE(platform::files::isDirectory(mine));
    EXPECT_TRUE(platform::files::isDirectory(unlocked));
    EXPECT_TRUE(platform::files::isDirectory(other));
    platform::files::remove(unlocked);
    platform::files::remove(other);
}

TEST(Utils, TemporaryFoldersAndIdentifiers) {
    std::string base = Utils::getTempDirPath();
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base, platform::paths::tempBase() + "/cache");
    std::string a = Utils::getUniqueTempFolder(), b = Utils::getUniqueTempFolder();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // In this process's own folder, which a later start removes once this process has ended.
    std::string mine = Utils::getProcessTempFolder();
    EXPECT_EQ(platform::paths::deletingLastComponent(a), mine);
    EXPECT_EQ(platform::paths::deletingLastComponent(mine), base);
    EXPECT_EQ(platform::paths::lastComponent(mine).rfind("run-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode. What remains must give access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::files::remove(a);
    platform::files::remove(b);

    std::string id = Utils::newuuid();
    // 32 hexadecimal digits and 4 dashes. The dashes split them 8-4-4-4-12, hence the indexes 8,
    // 13, 18 and 23 below; letters must be upper case.
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-');
        else
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
    EXPECT_GT(Utils::getAvailableStorageSpace(), 0u);
}

TEST(Utils, AlertsAreShownOnTheMainThreadThroughThePresenter) {
    struct Shown {
        std::string title, message;
        bool onMain;
    };
    std::vector<Shown> shown;
    Utils::setAlertPresenter([&](const std::string& t, const std::string& m) {
        shown.push_back({t, m, RunLoop::isMainThread()});
    });
    Utils utils;
    utils.showAlert("Title", "Message");
    EXPECT_TRUE(shown.empty());  // queued, not inline
    std::thread t([&] { utils.showHeadphonesWiFiAlert(); });
    // The main loop is not turning during this join, so showHeadphonesWiFiAlert must queue its
    // alert and return. If it waited for the main thread, the test would hang here.
    t.join();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[0].title, "Title");
    EXPECT_EQ(shown[1].title, "No WiFi Connection");
    EXPECT_EQ(shown[1].message,
              "You need to be on the same WiFi network as the other mobile  device running Quorvane to use the remote "
              "headphones feature.");
    for (auto& s : shown) EXPECT_TRUE(s.onMain);
    // The presenter refers to the local vector, so it has to be taken out before the test returns.
    Utils::setAlertPresenter(nullptr);
}

TEST(Utils, AlbumOrAppNameFromTheEdition) {
    Utils utils;
    EXPECT_EQ(utils.albumOrAppName(), "Quorvane Mix");
}
