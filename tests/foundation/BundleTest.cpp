/*
 * Checks how bundle values come out of an Info.plist in the process-wide resources folder: first
 * the built edition's own file, then a temporary folder where the file is absent, cut off and
 * finally valid. The second test redirects that shared folder, so it must put the saved path back
 * for whatever runs after it.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TestSupport.h"

using platform::Value;

TEST(Bundle, TheEditionsInfoPlistIsReadThroughTheResourcesFolder) {
    // The built resources hold the edition's Info.plist.
    Value info = platform::bundle::infoDictionary();
    // A missing key and a value that is no integer both become -1, so neither can pass for brand
    // 1.
    EXPECT_EQ(info.get("ProductBrandID") ? info.get("ProductBrandID")->intOr(-1) : -1, 1);
    EXPECT_EQ(platform::bundle::infoValue("CFBundleName").stringOr(""), "Quorvane");
    for (const char* key : {"ProductBrandID", "RootFolder", "CFBundleName", "CFBundleVersion", "Album Name",
                            "ShortProductName", "ArtistName", "ShortArtistName", "WelcomeMessage", "EffectsPackName",
                            "EffectsPackDescription", "DownloadedTracksDescriptor", "Description", "ArtistITunesUrl",
                            "ArtistWebsite", "ArtistMySpace", "ArtistTwitter", "ArtistFacebook"})
        EXPECT_TRUE(info.contains(key)) << key;
}

// The checks here are EXPECTs, which carry on after a failure, so the restore on the last line is
// still reached.
TEST(Bundle, MissingOrDamagedInfoPlistReadsAsEmpty) {
    std::string saved = platform::paths::resourcesFolder();
    qvtest::TempDir dir;
    platform::paths::setResourcesFolder(dir.path());
    EXPECT_EQ(platform::bundle::infoDictionary().size(), 0u);
    platform::files::writeAtomically(dir.file("Info.plist"), std::string_view("<plist><dict><key>"));
    EXPECT_EQ(platform::bundle::infoDictionary().size(), 0u);
    EXPECT_TRUE(platform::bundle::infoValue("ProductBrandID").isNull());
    // Read afresh each call: a new file is seen at once.
    Value d = Value::dict();
    d.set("ProductBrandID", 16);
    platform::files::writeAtomically(dir.file("Info.plist"), *platform::plist::writeXml(d));
    EXPECT_EQ(platform::bundle::infoValue("ProductBrandID").intOr(0), 16);
    platform::paths::setResourcesFolder(saved);
}
