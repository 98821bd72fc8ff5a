// Branding: the few values that differ between the branded editions. Answers are pure (they read
// the edition's Info.plist, which the build provides); callable from any thread.
//
// The analytics keys are build settings, not source: the Info.plist dictionary
// "AnalyticsAPIKeys" holds one key per edition group under "6", "15", "16" and "other". A key that
// is missing or not 20 upper-case letters and digits answers "" (analytics stays off).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/graphics/Image.h"

class Branding : public platform::Object {
public:
    Branding() = default;
    std::string className() const override { return "Branding"; }

    // The application's name as the edition names it to the user (the Info.plist "CFBundleName"),
    // "Quorvane" when the edition names none. Texts that name the application use it; names that
    // peers and stored files rely on do not.
    static std::string applicationName();
    // The usage-analytics key of the edition chosen by UserData::getProductBrandID.
    std::string analyticsAPIKey() const;
    // The key of a brand number (the group it falls in); exposed for the edition check.
    static std::string analyticsAPIKeyForBrand(int brandID);
    // The base file name of the placeholder track; the hash is not used.
    std::string dummyMediaFileNameForHash(const std::string& hash) const;
    // The placeholder cover "generic_square_cover.png" (nullptr when the resource is missing);
    // the same image whatever the hash.
    platform::ImagePtr emptyItemCoverForHash(const std::string& hash) const;

    // The placeholder track's base file name; the track record answers the same.
    static constexpr const char* kDummyItemFilename = "DummyMediaItem";
    static constexpr const char* kEmptyItemCoverName = "generic_square_cover.png";
};

using BrandingPtr = std::shared_ptr<Branding>;
