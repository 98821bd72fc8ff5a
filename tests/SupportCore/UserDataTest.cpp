/*
 * Runs the settings store against the property list it keeps in the documents folder, and judges
 * it mostly by reading that file back from disk. The usual path is to write a dictionary to the
 * file, ask for the store, call a getter or setter, and compare the answer or the new file
 * contents. The shared store is loaded on the first userData() call and then kept, so files, brand
 * and library hooks have to be in place before that call. Paths, shared store and hooks belong to
 * the whole process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using platform::Value;

// Stand-ins for the library layer's classes: the store only holds them through the hooks.
class Playlists {
public:
    // Raised by the saveLibrary hook, so a test can tell from the difference how many settings
    // saves reached the library.
    int saves = 0;
    int deletes = 0;
    // The answer the gotAnyMusic hook hands back; a test flips it to see that the store asks again
    // instead of remembering an earlier answer.
    bool any = false;
    // Set inside makeAndLoadLibrary from whether userData() gave a store there. It starts as the
    // failing value, so a hook that did not run fails the check.
    bool storeWasPublished = false;
    // Starts true, the failing value here, so the expected false can only come from the hook
    // having run and looked.
    bool libraryWasAttachedDuringLoad = true;
};

// Built by the mediaItemFromDict hook from one entry of the stored playlist; the title is enough
// to tell which entries came through and in what order.
class MediaItem {
public:
    std::string title;
};

namespace {

// A key added at creation has to be added here, in both size checks of 13 and in the expected
// plistlib output. Settings such as "scratchSpringBackUnitPeriod" are not listed because they
// reach the file only once they are set.
const char* const kCreationKeys[] = {"autoMixDur",        "autoMixOn",         "passCode",    "shakeToMix",
                                     "appId",             "effectsPack1Installed", "useAutomixSamples",
                                     "reduceBassAutoMix", "ageVerified",       "emailAddress", "tempoFaderValue",
                                     "analogMode",        "musicPlayerOn"};

// Each test gets its own documents folder, no shared store and no hooks.
class UserDataTest : public ::testing::Test {
protected:
    // The old folder is remembered before it is replaced, or TearDown would have nothing to go
    // back to. The "Documents" subfolder is not made by hand here, so the mode the first-launch
    // test checks is not one the fixture chose.
    void SetUp() override {
        savedDocs_ = platform::paths::documentsFolder();
        platform::paths::setDocumentsFolder(docs_.path() + "/Documents");
        UserData::discardShared();
        UserData::setLibraryHooks({});
    }
    // Hooks set by a test capture its local variables by reference, and those are gone once the
    // test body returns, so the hooks must not stay installed. The resources folder is put back
    // only if useBrand() changed it. Running the main loop dry at the end makes delegate calls
    // still queued by setters run here and not in the middle of a later test.
    void TearDown() override {
        UserData::discardShared();
        UserData::setLibraryHooks({});
        platform::paths::setDocumentsFolder(savedDocs_);
        if (!savedResources_.empty()) platform::paths::setResourcesFolder(savedResources_);
        platform::RunLoop::main().runUntilIdle();
    }
    std::string path() const { return UserData::filePath(); }
    // Reads the disk and not the store, so a value that only changed in memory does not pass for a
    // saved one. A file that cannot be read gives a default Value.
    Value fileContents() const { return platform::plist::readFile(path()).value_or(Value()); }
    // Mode 0600 is the one the store keeps; a different mode is by itself a reason for a save to
    // rewrite the file, as the last test shows. ASSERT_TRUE leaves only this helper when it fails,
    // so the calling test still runs on.
    void writeFile(const Value& dict) {
        ASSERT_TRUE(platform::plist::writeBinaryFile(path(), dict, 0600));
    }
    // An edition with another brand number.
    void useBrand(int brand) {
        // Only the first call remembers the real folder. A test that switches brand twice would
        // otherwise remember the temporary folder as the original, and TearDown would leave the
        // process pointing at it.
        if (savedResources_.empty()) savedResources_ = platform::paths::resourcesFolder();
        // No keys but the brand number and the bundle name are written, so the other edition facts
        // are absent. EditionFacts relies on this when it expects the short product name to fall
        // back to "Other" and the short artist name to be empty.
        Value info = Value::dict();
        info.set("ProductBrandID", brand);
        info.set("CFBundleName", "Other");
        platform::files::writeAtomically(resources_.file("Info.plist"), *platform::plist::writeXml(info));
        platform::paths::setResourcesFolder(resources_.path());
    }

    // Members are destroyed after TearDown has run, so both folders still stand while the shared
    // store is discarded and the paths are put back.
    qvtest::TempDir docs_, resources_;
    std::string savedDocs_, savedResources_;
};

}  // namespace

// Covers the case of no file at all: the store makes one, reports a first run, and answers from
// the creation values.
TEST_F(UserDataTest, FirstLaunchWritesExactlyTheCreationKeys) {
    auto store = UserData::userData();
    EXPECT_EQ(store, UserData::userData());
    EXPECT_TRUE(store->firstRun());
    Value d = fileContents();
    ASSERT_TRUE(d.isDict());
    // The size check and the loop below work together: the loop finds a missing key, the size
    // finds an extra one.
    EXPECT_EQ(d.size(), 13u);
    for (const char* key : kCreationKeys) EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_TRUE(store->getShakeToMix());
    EXPECT_TRUE(store->getAutoMixOn());
    // Neither this setting nor the spring-back interval is among the creation keys, so both
    // answers are the getters' own defaults for an absent key.
    EXPECT_TRUE(store->timestretchDisabled());
    EXPECT_DOUBLE_EQ(store->scratchSpringBackUnitInterval(), 0.1);
    EXPECT_DOUBLE_EQ(store->getAutoMixDuration(), 7.0);
    EXPECT_FLOAT_EQ(store->getTempoFaderMaxPositionPercent(), 8.0f);
    // The key is in the file, as a text, yet the getter gives nothing: a text of fewer than three
    // characters does not count as an address, as the table in GettersOfStoredValues shows.
    EXPECT_EQ(store->getEmailAddress(), std::nullopt);
    EXPECT_TRUE(store->getAnalogMixerMode());
    EXPECT_EQ(store->getAppId().size(), 36u);

    // Owner-only file in an owner-only folder.
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(platform::paths::documentsFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Uses a reader that shares no code with the store, so a flag written as an integer, or a real
// written as a text, shows up even if the store's own reader would accept it. Skipped where
// python3 is not installed.
TEST_F(UserDataTest, PythonPlistlibReadsTheFileWithTheRightTypes) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    UserData::userData();
    std::string out;
    // The script is passed between double quotes on the command line, so it may use only single
    // quotes itself. It sorts the keys, which makes the output independent of their order in the
    // file.
    std::string script =
        "import plistlib,sys\n"
        "d=plistlib.load(open(sys.argv[1],'rb'))\n"
        "print(' '.join(k+':'+type(d[k]).__name__ for k in sorted(d)))\n";
    ASSERT_EQ(qvtest::runCommand("python3 -c \"" + script + "\" " + path(), &out), 0) << out;
    EXPECT_EQ(out,
              "ageVerified:bool analogMode:bool appId:str autoMixDur:float autoMixOn:bool effectsPack1Installed:bool "
              "emailAddress:str musicPlayerOn:bool passCode:int reduceBassAutoMix:bool shakeToMix:bool "
              "tempoFaderValue:float useAutomixSamples:bool\n");
}

// "autoMixDur" and "tempoFaderValue" are single-precision reals in the file: plistlib reads the
// values, and the bytes of each key's object are a 4-byte real (marker 0x22), at creation and
// after their setters; "scratchSpringBackUnitPeriod" stays a double (0x23).
TEST_F(UserDataTest, AutoMixDurationAndTempoFaderAreFourByteReals) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP();
    // Walks the binary format by hand, since plistlib gives a float for either width. The last 32
    // bytes tell the offset size, reference size and where the offset table lies. A marker's low
    // four bits hold the count, and 15 means that an integer object with the count follows: for
    // the 21 letters of "effectsPack1Installed" that integer has marker 0x10, so w is 1, c is read
    // as 21 and the text begins three bytes after the string's marker. A dictionary lists its key
    // references first, then its values, so the value of key i is refs[cnt+i].
    const std::string script =
        "import plistlib,struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "d=plistlib.loads(b)\n"
        "osz,rsz,n,top,table=struct.unpack('>6xBBQQQ',b[-32:])\n"
        "off=lambda i:int.from_bytes(b[table+i*osz:table+(i+1)*osz],'big')\n"
        "def span(q):\n"
        "  c=b[q]&15; p=q+1\n"
        "  if c==15:\n"
        "    w=1<<(b[p]&15); c=int.from_bytes(b[p+1:p+1+w],'big'); p+=1+w\n"
        "  return c,p\n"
        "cnt,p=span(off(top))\n"
        "refs=[int.from_bytes(b[p+i*rsz:p+(i+1)*rsz],'big') for i in range(2*cnt)]\n"
        "def key(r):\n"
        "  c,p=span(off(r)); return b[p:p+c].decode()\n"
        "for k in sys.argv[2:]:\n"
        "  v=[refs[cnt+i] for i in range(cnt) if key(refs[i])==k][0]\n"
        "  print(k, hex(b[off(v)]), repr(d[k]))\n";
    qvtest::TempDir tmp;
    platform::files::writeAtomically(tmp.file("widths.py"), script);
    // The third key is asked for only when the file holds it, because the script's lookup takes
    // the first match and would stop with an error on an empty list. EXPECT_EQ is needed here, as
    // the ASSERT macros cannot be used in a function that returns a value.
    auto widths = [&] {
        std::string out;
        EXPECT_EQ(qvtest::runCommand("python3 " + tmp.file("widths.py") + " " + path() +
                                         " autoMixDur tempoFaderValue" +
                                         (fileContents().contains("scratchSpringBackUnitPeriod") ? " scratchSpringBackUnitPeriod" : ""),
                                     &out),
                  0)
            << out;
        return out;
    };
    auto s = UserData::userData();
    EXPECT_EQ(widths(), "autoMixDur 0x22 7.0\ntempoFaderValue 0x22 8.0\n");
    // 9.5, 6.5 and 0.25 are exact in binary, so they print alike from four bytes or eight, and
    // only the marker byte tells the widths apart. 9.3, further down, is not exact, so there the
    // rounding shows in the printed value too.
    s->setAutoMixDuration(9.5);
    s->setTempoFaderMaxPositionPercent(6.5f);
    s->setScratchSpringBackUnitInterval(0.25);
    EXPECT_EQ(widths(), "autoMixDur 0x22 9.5\ntempoFaderValue 0x22 6.5\nscratchSpringBackUnitPeriod 0x23 0.25\n");
    s->setAutoMixDuration(9.3);  // kept in single precision: 9.3 becomes the float nearest it
    EXPECT_DOUBLE_EQ(s->getAutoMixDuration(), double(9.3f));
    EXPECT_NE(widths().find("autoMixDur 0x22 9.300000190734863\n"), std::string::npos);
}

// The file exists but holds no keys, so this is no first run and the creation values are not
// filled in. That is why shake-to-mix and auto mix are on after a first launch but off here:
// absent and newly created are two different sets of defaults, and a change to one does not carry
// to the other.
TEST_F(UserDataTest, GettersOfAnEmptyFileAnswerTheAbsentValues) {
    writeFile(Value::dict());
    auto s = UserData::userData();
    EXPECT_FALSE(s->firstRun());
    EXPECT_DOUBLE_EQ(s->getAutoMixDuration(), 0.0);
    EXPECT_FALSE(s->getAutoMixOn());
    EXPECT_EQ(s->getPasscode(), 0);
    EXPECT_FALSE(s->getShakeToMix());
    EXPECT_FALSE(s->isEffectsPackInstalled());
    // Unlike the auto mix and shake flags above, an absent value here means on.
    EXPECT_TRUE(s->getUseAutomixSamples());
    EXPECT_FALSE(s->getAutoMixReduceBass());
    EXPECT_FALSE(s->getAgeVerified());
    EXPECT_EQ(s->getEmailAddress(), std::nullopt);
    EXPECT_FLOAT_EQ(s->getTempoFaderMaxPositionPercent(), 8.0f);
    EXPECT_TRUE(s->getAnalogMixerMode());
    EXPECT_FALSE(s->getMusicPlayerOn());
    EXPECT_DOUBLE_EQ(s->scratchSpringBackUnitInterval(), 0.1);
    EXPECT_TRUE(s->timestretchDisabled());
    EXPECT_EQ(s->downloadedTacksRequested(), 0u);
    EXPECT_EQ(s->downloadedFreeTacksRequested(), 0u);
    EXPECT_EQ(s->wifiPartyServerName(), Utils::deviceFacts().deviceName + " Party");
    EXPECT_TRUE(s->playlist().empty());
    // An absent appId is made, stored and saved at once.
    std::string id = s->getAppId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(s->getAppId(), id);
    // Read from disk without any setter or save() call in between: the getter itself has to save,
    // or the next start would make a different id.
    EXPECT_EQ(fileContents().get("appId")->stringOr(""), id);
}

TEST_F(UserDataTest, GettersOfStoredValues) {
    // Each row is a file holding a single key. The getter's result is wrapped in a Value so that
    // numbers, flags and texts fit one table. A stored value of the wrong type gives the same
    // answer as an absent key, so "12" as a text reads as 0.0. The tempo fader answers 8.0 for a
    // stored 12.0 but keeps 6.5. An address needs three characters, counted as characters and not
    // bytes: two accented letters take four bytes and are still refused.
    struct Case {
        const char* key;
        Value stored;
        std::function<Value(UserData&)> get;
        Value expected;
    } cases[] = {
        {"autoMixDur", 12.5, [](UserData& s) { return Value(s.getAutoMixDuration()); }, 12.5},
        {"autoMixDur", "12", [](UserData& s) { return Value(s.getAutoMixDuration()); }, 0.0},  // wrong type
        {"autoMixOn", false, [](UserData& s) { return Value(s.getAutoMixOn()); }, false},
        {"autoMixOn", "yes", [](UserData& s) { return Value(s.getAutoMixOn()); }, false},
        {"passCode", 1234, [](UserData& s) { return Value(s.getPasscode()); }, 1234},
        {"shakeToMix", true, [](UserData& s) { return Value(s.getShakeToMix()); }, true},
        {"appId", "ABC", [](UserData& s) { return Value(s.getAppId()); }, "ABC"},
        {"effectsPack1Installed", true, [](UserData& s) { return Value(s.isEffectsPackInstalled()); }, true},
        {"useAutomixSamples", false, [](UserData& s) { return Value(s.getUseAutomixSamples()); }, false},
        {"useAutomixSamples", Value::dict(), [](UserData& s) { return Value(s.getUseAutomixSamples()); }, true},
        {"reduceBassAutoMix", true, [](UserData& s) { return Value(s.getAutoMixReduceBass()); }, true},
        {"ageVerified", true, [](UserData& s) { return Value(s.getAgeVerified()); }, true},
        {"emailAddress", "ab", [](UserData& s) { return Value(s.getEmailAddress().value_or("<nil>")); }, "<nil>"},
        {"emailAddress", "abc", [](UserData& s) { return Value(s.getEmailAddress().value_or("<nil>")); }, "abc"},
        {"emailAddress", "", [](UserData& s) { return Value(s.getEmailAddress().value_or("<nil>")); }, "<nil>"},
        {"emailAddress", 42, [](UserData& s) { return Value(s.getEmailAddress().value_or("<nil>")); }, "<nil>"},
        {"emailAddress", "\xc3\xa9\xc3\xa9", [](UserData& s) { return Value(s.getEmailAddress().value_or("<nil>")); },
         "<nil>"},  // two characters in four bytes
        {"tempoFaderValue", 12.0, [](UserData& s) { return Value(double(s.getTempoFaderMaxPositionPercent())); }, 8.0},
        {"tempoFaderValue", 6.5, [](UserData& s) { return Value(double(s.getTempoFaderMaxPositionPercent())); }, 6.5},
        {"analogMode", false, [](UserData& s) { return Value(s.getAnalogMixerMode()); }, false},
        {"musicPlayerOn", true, [](UserData& s) { return Value(s.getMusicPlayerOn()); }, true},
        {"scratchSpringBackUnitPeriod", 0.25, [](UserData& s) { return Value(s.scratchSpringBackUnitInterval()); },
         0.25},
        {"timestretchDisabled", false, [](UserData& s) { return Value(s.timestretchDisabled()); }, false},
        {"downloadedTracksRequested", 7, [](UserData& s) { return Value(s.downloadedTacksRequested()); }, 7},
        {"downloadedFreeTracksRequested", 3, [](UserData& s) { return Value(s.downloadedFreeTacksRequested()); }, 3},
        {"wifiPartyServerName", "Club", [](UserData& s) { return Value(s.wifiPartyServerName()); }, "Club"},
    };
    for (auto& c : cases) {
        Value d = Value::dict();
        d.set(c.key, c.stored);
        writeFile(d);
        // init() loads the file afresh for each row; userData() would keep answering from the
        // store made for the first one.
        auto s = UserData::init();
        EXPECT_EQ(c.get(*s), c.expected) << c.key << " stored " << c.stored.describe();
    }
}

// A setter writes the whole dictionary back, so keys this code does not know have to be carried
// from load to save. Otherwise changing one setting would erase those written by another version.
TEST_F(UserDataTest, AnOlderFileWithoutSomeKeysAndWithUnknownKeys) {
    Value d = Value::dict();
    d.set("autoMixDur", 5.0);
    d.set("futureSetting", "kept");
    d.set("futureNumbers", Value(Value::Array{1, 2, 3}));
    writeFile(d);
    auto s = UserData::userData();
    // The creation value is on, yet the missing key reads as off: an existing file is not topped
    // up with creation values.
    EXPECT_FALSE(s->getShakeToMix());
    EXPECT_FALSE(s->getAutoMixOn());
    s->setAutoMixOn(true);
    Value after = fileContents();
    EXPECT_EQ(after.get("futureSetting")->stringOr(""), "kept");
    EXPECT_EQ(after.get("futureNumbers")->size(), 3u);
    EXPECT_TRUE(after.get("autoMixOn")->boolOr(false));
}

// No row calls save(): the setter alone has to bring the value to disk. The key column is the name
// in the file, which can differ from the method's, as with setScratchSpringBackUnitInterval and
// "scratchSpringBackUnitPeriod".
TEST_F(UserDataTest, EverySetterSaves) {
    struct Case {
        const char* key;
        std::function<void(UserData&)> set;
        Value expected;
    } cases[] = {
        {"autoMixDur", [](UserData& s) { s.setAutoMixDuration(9.3); }, double(9.3f)},
        {"autoMixOn", [](UserData& s) { s.setAutoMixOn(false); }, false},
        {"passCode", [](UserData& s) { s.setPasscode(4321); }, 4321},
        {"shakeToMix", [](UserData& s) { s.setShakeToMix(false); }, false},
        {"effectsPack1Installed", [](UserData& s) { s.setEffectsPackInstalled(true); }, true},
        {"useAutomixSamples", [](UserData& s) { s.setUseAutomixSamples(false); }, false},
        {"reduceBassAutoMix", [](UserData& s) { s.setAutoMixReduceBass(true); }, true},
        {"ageVerified", [](UserData& s) { s.setAgeVerified(true); }, true},
        {"emailAddress", [](UserData& s) { s.setEmailAddress(std::string("dj@example.com")); }, "dj@example.com"},
        {"tempoFaderValue", [](UserData& s) { s.setTempoFaderMaxPositionPercent(4.0f); }, 4.0},
        {"analogMode", [](UserData& s) { s.toggleAnalogMixerMode(); }, false},
        {"musicPlayerOn", [](UserData& s) { s.setMusicPlayerOn(true); }, true},
        {"scratchSpringBackUnitPeriod", [](UserData& s) { s.setScratchSpringBackUnitInterval(0.3); }, 0.3},
        {"timestretchDisabled", [](UserData& s) { s.setTimestretchDisabled(false); }, false},
        {"downloadedTracksRequested", [](UserData& s) { s.setDownloadedTacksRequested(11); }, 11},
        {"downloadedFreeTracksRequested", [](UserData& s) { s.setDownloadedFreeTacksRequested(12); }, 12},
        {"wifiPartyServerName", [](UserData& s) { s.setWifiPartyServerName("Night"); }, "Night"},
    };
    // One store goes through all the rows, so the later checks also see what earlier rows left.
    // The toggle row counts on analog mode being on at creation, which holds for the default
    // brand.
    auto s = UserData::userData();
    for (auto& c : cases) {
        c.set(*s);
        Value file = fileContents();
        const Value* stored = file.get(c.key);
        ASSERT_TRUE(stored) << c.key;
        EXPECT_EQ(*stored, c.expected) << c.key;
    }
    // Clearing the address takes the key out of the file altogether; no empty text is left in its
    // place.
    s->setEmailAddress(std::nullopt);
    EXPECT_FALSE(fileContents().contains("emailAddress"));
    // The changes survive a restart.
    UserData::discardShared();
    // With the shared store discarded, this one has only the file to read from, so the values
    // below show what was really saved.
    auto again = UserData::userData();
    EXPECT_FALSE(again->firstRun());
    EXPECT_EQ(again->getPasscode(), 4321);
    EXPECT_FALSE(again->getShakeToMix());
    EXPECT_FALSE(again->getUseAutomixSamples());
}

// The refusal is told by the return value and leaves the former name in force, in memory as well
// as in the file.
TEST_F(UserDataTest, AnEmptyPartyNameIsRefused) {
    auto s = UserData::userData();
    EXPECT_TRUE(s->setWifiPartyServerName("Roof"));
    EXPECT_FALSE(s->setWifiPartyServerName(""));
    EXPECT_EQ(s->wifiPartyServerName(), "Roof");
    EXPECT_EQ(fileContents().get("wifiPartyServerName")->stringOr(""), "Roof");
}

TEST_F(UserDataTest, AnUnreadableFileIsKeptAsCorruptBeforeDefaultsAreWritten) {
    // Four ways for a file to be useless as a whole: no property list, no bytes, a binary header
    // with a one-entry dictionary but nothing after it, and a valid list where a dictionary is
    // required. The list is given with its length because binary bytes may include zeros, at which
    // a plain C string would end.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"garbage", "this is not a property list"},
        {"empty", ""},
        {"truncated binary", "bplist00\xd1\x01\x02"},
        {"array at the top", std::string(reinterpret_cast<const char*>(
                                 platform::plist::writeBinary(Value(Value::Array{1}))->data()),
                             platform::plist::writeBinary(Value(Value::Array{1}))->size())},
    };
    for (auto& c : cases) {
        UserData::discardShared();
        // With an older copy still there the next one would get a numbered name, and the check
        // below would compare against the bytes of the previous case.
        platform::files::remove(path() + ".corrupt");
        ASSERT_TRUE(platform::files::writeAtomically(path(), std::string_view(c.bytes)));
        auto s = UserData::userData();
        EXPECT_TRUE(s->firstRun()) << c.what;
        EXPECT_EQ(*platform::files::readText(path() + ".corrupt"), c.bytes) << c.what;
        Value d = fileContents();
        EXPECT_EQ(d.size(), 13u) << c.what;
        // The file was replaced by a new one, so the id in it has to be the one the running store
        // answers with.
        EXPECT_EQ(d.get("appId")->stringOr(""), s->getAppId());
    }
}

TEST_F(UserDataTest, BrandSixteenDefaultsToCdDecks) {
    useBrand(16);
    EXPECT_EQ(UserData::getProductBrandID(), 16);
    EXPECT_FALSE(UserData::defaultToAnalogTurntableMode());
    auto s = UserData::userData();
    // boolOr(true) gives the failing answer for a missing or mistyped key, so only a stored false
    // passes.
    EXPECT_FALSE(fileContents().get("analogMode")->boolOr(true));
    // An empty dictionary takes away the stored "analogMode", so the getter has to fall back on
    // the brand's default.
    writeFile(Value::dict());
    EXPECT_FALSE(UserData::init()->getAnalogMixerMode());
    // The folder path stays the same and only the Info.plist inside it changes, so the brand has
    // to be read again and not kept from the first time.
    useBrand(6);
    EXPECT_TRUE(UserData::init()->getAnalogMixerMode());
}

// The first checks use the resources the test program started with; after useBrand(3) the same
// questions are put to an edition whose Info.plist lacks the short names.
TEST_F(UserDataTest, EditionFacts) {
    EXPECT_EQ(UserData::getProductBrandID(), 1);
    EXPECT_EQ(UserData::productName(), "Quorvane");
    EXPECT_EQ(UserData::shortProductName(), "Quorvane");
    EXPECT_FALSE(UserData::artistName().empty());
    EXPECT_FALSE(UserData::downloadedTracksDescriptor().empty());
    useBrand(3);  // an edition without the short names
    EXPECT_EQ(UserData::shortProductName(), "Other");
    EXPECT_EQ(UserData::shortArtistName(), "");
    // Base URL: set, else the edition's default; always ends with "/".
    UserData::setWebServiceBaseUrl("http://127.0.0.1:9/svc");
    EXPECT_EQ(UserData::webServiceBaseUrl(), "http://127.0.0.1:9/svc/");
    // The base URL is a process-wide setting that SetUp and TearDown do not touch, so the address
    // set above is taken back here before other tests run.
    UserData::setWebServiceBaseUrl("");
    EXPECT_EQ(UserData::webServiceBaseUrl().back(), '/');
}

namespace {
// Keeps all calls as texts in one list, so one comparison covers their number, order and values.
// Only the duration entry also notes the thread it arrived on.
struct RecordingDelegate : UserDataEventsDelegate {
    std::vector<std::string> calls;
    void autoMixDurationChanged(const Value& v) override {
        calls.push_back("dur " + v.describe() + (platform::RunLoop::isMainThread() ? " main" : " other"));
    }
    void autoMixOnValueChanged(const Value& v) override { calls.push_back("on " + v.describe()); }
    void shakeToMixValueChanged(const Value& v) override { calls.push_back("shake " + v.describe()); }
};
// Overrides nothing, and that it compiles shows the events have default bodies, so a delegate may
// implement just those it cares about.
struct SilentDelegate : UserDataEventsDelegate {};
}  // namespace

TEST_F(UserDataTest, DelegatesAreToldOnceEachOnTheMainThreadLater) {
    auto s = UserData::userData();
    auto d = std::make_shared<RecordingDelegate>();
    s->addEventsDelegate(d);
    // Adding the same delegate again must have no effect: three changes give three calls below,
    // where a second registration would give six.
    s->addEventsDelegate(d);
    s->addEventsDelegate(std::make_shared<SilentDelegate>());  // answers none of them
    s->setAutoMixDuration(5.0);
    s->setAutoMixOn(false);
    s->setShakeToMix(true);
    s->setMusicPlayerOn(true);  // tells nobody
    // The setters only queue their news. Nothing arrives until the main loop runs, so a delegate
    // is not called from inside a setter.
    EXPECT_TRUE(d->calls.empty());
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(d->calls.size(), 3u);
    EXPECT_EQ(d->calls[0], "dur " + Value(5.0).describe() + " main");
    EXPECT_EQ(d->calls[1], "on " + Value(false).describe());
    EXPECT_EQ(d->calls[2], "shake " + Value(true).describe());
}

TEST_F(UserDataTest, TheLibraryHooks) {
    std::shared_ptr<Playlists> made;
    std::vector<std::string> channelCalls;
    UserDataLibraryHooks hooks;
    // Runs inside the first userData() call and calls userData() again on the same thread. That
    // inner call has to return the store under construction; waiting for the library there would
    // never end, since this hook is what makes it.
    hooks.makeAndLoadLibrary = [&] {
        made = std::make_shared<Playlists>();
        // The store is published before the library is made; the library is not attached yet.
        auto store = UserData::userData();
        made->storeWasPublished = store != nullptr;
        made->libraryWasAttachedDuringLoad = store->playlists() != nullptr;
        return made;
    };
    hooks.saveLibrary = [](Playlists& p) { ++p.saves; };
    hooks.gotAnyMusic = [](Playlists& p) { return p.any; };
    hooks.deleteAllMediaItems = [](Playlists& p) { ++p.deletes; };
    // A null result means the dictionary describes no item; the store then leaves it out of
    // playlist().
    hooks.mediaItemFromDict = [](const Value& d) -> std::shared_ptr<MediaItem> {
        if (!d.contains("title")) return nullptr;
        auto m = std::make_shared<MediaItem>();
        m->title = d.get("title")->stringOr("");
        return m;
    };
    hooks.tracksFolder = [] { return std::string("/x/tracks"); };
    // boolOr(!v) makes an absent key count as not saved. With v false and no key in the file it
    // answers true, which differs from v, so the text would read "saved=0".
    hooks.setTimeStretchDisabled = [&](bool v) {
        // Saved before the decks are told.
        channelCalls.push_back(std::string("stretch ") + (v ? "off" : "on") + " saved=" +
                               std::to_string(platform::plist::readFile(UserData::filePath())
                                                  ->get("timestretchDisabled")
                                                  ->boolOr(!v) == v));
    };
    hooks.setScratchSpringBackUnitPeriod = [&](double p) { channelCalls.push_back("spring " + std::to_string(p)); };
    UserData::setLibraryHooks(hooks);

    Value legacy = Value::dict();
    Value a = Value::dict(), b = Value::dict();
    a.set("title", "One");
    b.set("title", "Two");
    // Four entries with three fates: the two titled dictionaries become items, the empty
    // dictionary gives no item but stays in the file as a record, and the text is dropped. Hence
    // two items in playlist() but three entries in the file after a save.
    legacy.set("playlist", Value(Value::Array{a, Value("not a dict"), Value::dict(), b}));
    writeFile(legacy);

    auto s = UserData::userData();
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->storeWasPublished);
    EXPECT_FALSE(made->libraryWasAttachedDuringLoad);
    EXPECT_EQ(s->playlists(), made);
    ASSERT_EQ(s->playlist().size(), 2u);
    EXPECT_EQ(s->playlist()[1]->title, "Two");

    EXPECT_FALSE(s->gotAnyMusic());
    made->any = true;
    EXPECT_TRUE(s->gotAnyMusic());
    s->deleteAllMediaItems();
    EXPECT_EQ(made->deletes, 1);
    EXPECT_EQ(s->effectsPack1FilePath(), "/x/tracks/effectsPack1");

    // Earlier steps may already have saved the library, so only the difference from here on is
    // compared.
    int before = made->saves;
    s->setAgeVerified(true);
    // Nothing has changed since the setter's own save, yet the library must still be saved:
    // skipping the unchanged settings file must not skip the library.
    s->save();
    EXPECT_EQ(made->saves, before + 2);  // every settings save saves the library too

    s->setTimestretchDisabled(false);
    s->setScratchSpringBackUnitInterval(0.2);
    EXPECT_EQ(channelCalls, (std::vector<std::string>{"stretch on saved=1", "spring 0.200000"}));
    // The legacy key is kept in the file, without the entry that was no record (that one is in
    // the copy kept aside at load).
    EXPECT_EQ(fileContents().get("playlist")->size(), 3u);
    EXPECT_TRUE(platform::files::exists(path() + ".corrupt"));
}

// The store made on one thread while another asks for it (the window reads the library on a
// thread of its own): the asking thread gets the store only once its library is attached, while
// the making thread's own calls (the library's loading reads the settings) get it at once.
TEST_F(UserDataTest, AnotherThreadWaitsForTheLibraryBeingMade) {
    // The order is forced with flags guarded by m: the maker enters the hook and stops there, the
    // asker announces itself and calls userData(), and only then is the maker let go.
    auto made = std::make_shared<Playlists>();
    std::mutex m;
    std::condition_variable changed;
    bool inLoad = false, release = false, asking = false;
    std::atomic<bool> attached{false};
    UserDataLibraryHooks hooks;
    hooks.makeAndLoadLibrary = [&] {
        made->storeWasPublished = UserData::userData() != nullptr;  // at once, on this thread
        std::unique_lock lock(m);
        inLoad = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        // Set before the hook returns, so an asker that sees true came back after loading was
        // finished, and one that sees false came back too early.
        attached = true;  // returned to userData(), which attaches it
        return made;
    };
    UserData::setLibraryHooks(hooks);
    std::thread maker([] { UserData::userData(); });
    {
        // The asker must not start before the maker is inside the hook, or it might be the one to
        // make the store and there would be nobody to wait for.
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return inLoad; });
    }
    std::shared_ptr<Playlists> seen;
    bool attachedWhenReturned = false;
    std::thread asker([&] {
        {
            std::lock_guard lock(m);
            asking = true;
        }
        changed.notify_all();
        // The flag is read right after userData() returns, before anything else could give the
        // library time to finish.
        auto store = UserData::userData();
        attachedWhenReturned = attached.load();
        seen = store->playlists();
    });
    {
        std::unique_lock lock(m);
        // This tells only that the asker is about to call userData(), not that it is already
        // waiting, hence the pause that follows. A pause too short for a slow machine can let an
        // early return go unnoticed, but it cannot fail a store that waits properly.
        changed.wait(lock, [&] { return asking; });
    }
    // The asker has its chance to return too early before the library is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(m);
        release = true;
    }
    changed.notify_all();
    // seen and attachedWhenReturned are plain variables written by the asker; joining it first is
    // what makes reading them below valid.
    asker.join();
    maker.join();
    EXPECT_TRUE(made->storeWasPublished);
    EXPECT_TRUE(attachedWhenReturned);
    EXPECT_EQ(seen, made);
}

// Calling an empty std::function throws, so each library step has to look for its hook first. The
// calls without an EXPECT pass by simply returning.
TEST_F(UserDataTest, WithoutHooksTheLibraryStepsAreSkipped) {
    auto s = UserData::userData();
    EXPECT_EQ(s->playlists(), nullptr);
    EXPECT_FALSE(s->gotAnyMusic());
    s->deleteAllMediaItems();
    s->setTimestretchDisabled(true);
    // Without a tracksFolder hook the path is built from the documents folder.
    EXPECT_EQ(s->effectsPack1FilePath(), platform::paths::documentsFolder() + "/tracks/effectsPack1");
}

TEST_F(UserDataTest, GettersFromAnotherThreadWhileTheMainThreadSets) {
    auto s = UserData::userData();
    std::atomic<bool> stop{false};
    // Reads without pause while the main thread writes. Only values that were really set are
    // accepted: 7.0 from creation or 1 to 20 from the loop. The reader ends when stop is set, so
    // that has to come before the join.
    std::thread reader([&] {
        while (!stop) {
            double d = s->getAutoMixDuration();
            EXPECT_TRUE(d == 7.0 || (d >= 1.0 && d <= 20.0));
            (void)s->getAutoMixOn();
        }
    });
    for (int i = 1; i <= 20; ++i) s->setAutoMixDuration(double(i));
    stop = true;
    reader.join();
    EXPECT_DOUBLE_EQ(s->getAutoMixDuration(), 20.0);
}

// Settings of the wrong kind cannot be read: each one is reported and dropped, and the file as it
// was is kept aside byte for byte (under a new name when an earlier copy exists) before the next
// save replaces it. The rest of the settings, unknown keys included, stay.
TEST_F(UserDataTest, UnreadableSettingsAreReportedDroppedAndTheFileKeptAside) {
    // Each row spoils one setting of an otherwise good file; the passcode and the unknown key
    // beside it must come through untouched. The log line names both the kind found and the kind
    // wanted.
    struct Case {
        const char* what;
        Value setting;
        const char* key;
        const char* logLine;
    } cases[] = {
        {"a number as text", Value("seven"), "autoMixDur", "\"autoMixDur\" is a text, not a number; it is dropped"},
        {"a flag as a list", Value::array(), "autoMixOn", "\"autoMixOn\" is a list, not a number; it is dropped"},
        {"a text as a number", Value(42), "appId", "\"appId\" is an integer, not a text; it is dropped"},
        {"a former playlist that is no list", Value("tracks"), "playlist",
         "\"playlist\" is a text, not a list; it is dropped"},
    };
    int copies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserData::discardShared();
        Value d = Value::dict();
        d.set("passCode", 1234);
        d.set("futureSetting", "kept");
        d.set(c.key, c.setting);
        writeFile(d);
        // Taken before the store is made, because the file itself is replaced by a later save and
        // could no longer serve for the comparison.
        auto before = platform::files::read(path());

        // The damage is reported while the file is loaded, so the capture has to surround the
        // first userData() call.
        testing::internal::CaptureStderr();
        auto s = UserData::userData();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // Copies of earlier rows are left in place on purpose of the check: the first is
        // ".corrupt", and with copies at 1 the second row expects ".corrupt.2", then ".corrupt.3"
        // and ".corrupt.4".
        std::string kept = path() + ".corrupt" + (copies == 0 ? std::string() : "." + std::to_string(copies + 1));
        ++copies;
        EXPECT_EQ(platform::files::read(kept), before) << kept << "\n" << log;
        EXPECT_NE(log.find("kept as " + kept), std::string::npos) << log;

        EXPECT_EQ(s->getPasscode(), 1234);
        ASSERT_TRUE(s->save());
        Value written = fileContents();
        // The key may be back with a proper value, as a newly made id would be; what must not be
        // there is a value of the wrong type that was dropped.
        EXPECT_FALSE(written.contains(c.key) && written.get(c.key)->type() == c.setting.type()) << written.describe();
        EXPECT_EQ(written.get("futureSetting")->stringOr(""), "kept");
    }
    EXPECT_EQ(platform::files::read(path() + ".corrupt").has_value(), true) << "the first copy is still there";
}

// A setting whose key a damaged byte renamed is read from it under its own name, said, and the
// file as read kept aside; the save writes the key as it should be. A key of another version is
// no damage: it stays, and nothing is kept aside for it.
TEST_F(UserDataTest, ARenamedSettingIsReadInItsPlaceAndTheFileKeptAside) {
    UserData::discardShared();
    Value d = Value::dict();
    // The entry is recognised by its likeness to a known key that is absent, while "futureSetting"
    // resembles none and is left as it is.
    d.set("autoMixDum", 12.5);  // "autoMixDur", one byte changed
    d.set("futureSetting", "kept");
    writeFile(d);
    auto before = platform::files::read(path());
    testing::internal::CaptureStderr();
    auto s = UserData::userData();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"autoMixDur\" is missing; the entry under \"autoMixDum\", a damaged form of it, is read in its place"),
              std::string::npos)
        << log;
    EXPECT_EQ(platform::files::read(path() + ".corrupt"), before);
    // loadDamage() gives the copy by file name only, where the log check in the test above looks
    // for the full path.
    EXPECT_NE(s->loadDamage().find("kept as data.bin.corrupt"), std::string::npos) << s->loadDamage();
    EXPECT_DOUBLE_EQ(s->getAutoMixDuration(), 12.5);
    ASSERT_TRUE(s->save());
    Value written = fileContents();
    EXPECT_FALSE(written.contains("autoMixDum"));
    EXPECT_EQ(written.get("futureSetting")->stringOr(""), "kept");

    // The first copy is removed so that the last check sees only what the second load does. By
    // then the file holds the right key and an unknown one, which must cause neither a warning nor
    // a copy.
    platform::files::remove(path() + ".corrupt");
    UserData::discardShared();
    testing::internal::CaptureStderr();
    auto again = UserData::userData();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;
    EXPECT_FALSE(platform::files::exists(path() + ".corrupt"));
    EXPECT_DOUBLE_EQ(again->getAutoMixDuration(), 12.5);
}

TEST_F(UserDataTest, AReadOnlySettingsFileIsLeftAloneAndSaidOnce) {
    auto s = UserData::userData();
    // Putting a new file in place by renaming needs write permission on the folder, not on the old
    // file, so this mode alone would not stop such a save.
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    auto before = platform::files::read(path());
    testing::internal::CaptureStderr();
    // Two different values, so both calls have something to save and both meet the read-only file;
    // the message must still appear once.
    s->setPasscode(99);
    s->setPasscode(98);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::files::read(path()), before);
    size_t said = 0;
    // Counts the occurrences by searching on from one character past the last hit.
    for (size_t at = log.find("cannot be saved"); at != std::string::npos; at = log.find("cannot be saved", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << log;
    EXPECT_EQ(s->getPasscode(), 98) << "the run goes on with the new value";
}

// A save of what the file already holds leaves the file as it is (no new file put in its place);
// a change, or a file someone else changed or removed meanwhile, is written.
TEST_F(UserDataTest, ASaveOfWhatTheFileHoldsLeavesItInPlace) {
    auto s = UserData::userData();
    // A file put in place of another has an inode number of its own, so an unchanged number shows
    // that the file was left alone. A missing file gives 0.
    auto inode = [this] {
        struct stat st {};
        return ::lstat(path().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    s->setMusicPlayerOn(false);
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    // The steps build on each other and their order matters. The third turns the setting on in
    // memory, so each later one expects true in the file, even after another program wrote false
    // there: the store's value wins. In the last step the contents are the same and only the mode
    // differs, and that too calls for a rewrite.
    struct Step {
        const char* what;
        std::function<void()> before;  // done to the file before the save
        std::function<void(UserData&)> save;
        bool rewritten;
        Value musicPlayerOn;  // in the file afterwards
    } steps[] = {
        {"the same value again", [] {}, [](UserData& d) { d.setMusicPlayerOn(false); }, false, false},
        {"a plain save", [] {}, [](UserData& d) { EXPECT_TRUE(d.save()); }, false, false},
        {"a changed value", [] {}, [](UserData& d) { d.setMusicPlayerOn(true); }, true, true},
        {"the file changed by another program",
         [&] {
             Value other = fileContents();
             other.set("musicPlayerOn", false);
             writeFile(other);
         },
         [](UserData& d) { EXPECT_TRUE(d.save()); }, true, true},
        {"the file removed", [&] { ASSERT_EQ(::unlink(path().c_str()), 0); },
         [](UserData& d) { EXPECT_TRUE(d.save()); }, true, true},
        {"the file cut short",
         [&] {
             auto now = platform::files::read(path());
             ASSERT_TRUE(now);
             ASSERT_EQ(::truncate(path().c_str(), off_t(now->size() / 2)), 0);
         },
         [](UserData& d) { EXPECT_TRUE(d.save()); }, true, true},
        {"the file opened to others", [&] { ASSERT_EQ(::chmod(path().c_str(), 0644), 0); },
         [](UserData& d) { EXPECT_TRUE(d.save()); }, true, true},
    };
    ino_t was = first;
    for (auto& step : steps) {
        step.before();
        // Taken after the step has changed the file, since a step may itself replace or remove it.
        // Comparing with the number from the previous round would then count the test's own write
        // as the store's.
        ino_t beforeSave = inode();
        step.save(*s);
        ino_t now = inode();
        if (step.rewritten)
            EXPECT_NE(now, beforeSave) << step.what;
        else
            EXPECT_EQ(now, was) << step.what;
        const Value file = fileContents();
        const Value* stored = file.get("musicPlayerOn");
        ASSERT_TRUE(stored) << step.what;
        EXPECT_EQ(*stored, step.musicPlayerOn) << step.what;
        struct stat st {};
        ASSERT_EQ(::lstat(path().c_str(), &st), 0) << step.what;
        // The mask 07777 is wider than the one in the first-launch test: it also takes in the
        // set-user, set-group and sticky bits, which must be clear.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << step.what << ": the settings may hold secrets";
        was = now;
    }
}
