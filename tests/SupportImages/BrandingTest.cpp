/*
 * Checks, through a temporary resources folder, which analytics key and which placeholder names
 * and cover a Branding object reports. The fixture redirects the process-wide resources folder
 * before each test and puts it back afterwards. Tests then write an Info.plist or a cover image
 * into that folder and query a Branding object that already exists, so answers have to follow the
 * files as they are at the time of the call.
 */
#include <gtest/gtest.h>

#include "Support/Branding.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// Points the resources folder at a temporary edition for one test.
struct EditionFixture : ::testing::Test {
    qvtest::TempDir dir;
    std::string saved;
    void SetUp() override {
        saved = paths::resourcesFolder();
        paths::setResourcesFolder(dir.path());
        // Drops images cached by name, so that a lookup in this test goes to the temporary folder.
        Image::clearNamedCache();
    }
    void TearDown() override {
        paths::setResourcesFolder(saved);
        // Cleared again after the folder is restored, or a cover found in the temporary edition
        // could turn up in a later test.
        Image::clearNamedCache();
    }
    void writeInfo(int brand, Value keys) {
        Value::Dict d;
        d["ProductBrandID"] = Value(int64_t(brand));
        // A null value leaves the whole AnalyticsAPIKeys entry out, which is how the missing-keys
        // case is built.
        if (!keys.isNull()) d["AnalyticsAPIKeys"] = std::move(keys);
        auto xml = plist::writeXml(Value(d));
        ASSERT_TRUE(xml);
        ASSERT_TRUE(files::writeAtomically(dir.file("Info.plist"), *xml));
    }
    static Value fourKeys() {
        Value::Dict k;
        k["6"] = Value(std::string("SIXSIXSIXSIXSIXSIX06"));
        k["15"] = Value(std::string("FIFTEEN0FIFTEEN0FI15"));
        k["16"] = Value(std::string("SIXTEEN0SIXTEEN0SI16"));
        k["other"] = Value(std::string("OTHER0OTHER0OTHER0OT"));
        return Value(k);
    }
};

}  // namespace

TEST_F(EditionFixture, AnalyticsKeyFollowsTheEditionGroup) {
    struct Case {
        int brand;
        const char* key;
    } cases[] = {{6, "SIXSIXSIXSIXSIXSIX06"}, {15, "FIFTEEN0FIFTEEN0FI15"}, {16, "SIXTEEN0SIXTEEN0SI16"},
                 {0, "OTHER0OTHER0OTHER0OT"}, {10, "OTHER0OTHER0OTHER0OT"}, {1, "OTHER0OTHER0OTHER0OT"}};
    Branding branding;
    for (const auto& c : cases) {
        // The plist is rewritten while the same Branding stays alive, so a key remembered from the
        // first brand would fail on the second. Brands 0, 10 and 1 have no entry of their own and
        // get "other".
        writeInfo(c.brand, fourKeys());
        EXPECT_EQ(branding.analyticsAPIKey(), c.key) << c.brand;
    }
}

TEST_F(EditionFixture, MissingOrMalformedKeysLeaveAnalyticsOff) {
    Branding branding;
    writeInfo(6, Value());
    EXPECT_EQ(branding.analyticsAPIKey(), "");
    Value::Dict bad;
    // Twenty characters, the same length as the accepted keys, so only the lower case can rule it
    // out.
    bad["6"] = Value(std::string("lowercase0lowercase0"));
    bad["other"] = Value(std::string("SHORT"));
    writeInfo(6, Value(bad));
    EXPECT_EQ(branding.analyticsAPIKey(), "");
    // Brand 3 has no entry and falls to "other", whose five characters are too few.
    writeInfo(3, Value(bad));
    EXPECT_EQ(branding.analyticsAPIKey(), "");
    writeInfo(15, Value(bad));  // no key for the group at all
    EXPECT_EQ(branding.analyticsAPIKey(), "");
}

TEST_F(EditionFixture, PlaceholdersDoNotDependOnTheHash) {
    Branding branding;
    EXPECT_EQ(branding.dummyMediaFileNameForHash("abc"), "DummyMediaItem");
    EXPECT_EQ(branding.dummyMediaFileNameForHash(""), "DummyMediaItem");
    EXPECT_EQ(branding.emptyItemCoverForHash("x"), nullptr);  // no resource yet
    auto cover = Image::create(2, 2, 1, std::vector<uint32_t>(4, 0xff112233u));
    ASSERT_TRUE(cover->writePNG(dir.file("generic_square_cover.png")));
    // The lookup for "x" came back null before the file was written, so that miss must not be
    // remembered.
    auto a = branding.emptyItemCoverForHash("one");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, branding.emptyItemCoverForHash("two"));
    EXPECT_EQ(a->pixelAt(1, 1), 0xff112233u);
}
