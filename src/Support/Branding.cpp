/*
 * Answers the edition-dependent values, reading the analytics key from the bundle's info
 * dictionary and the application name and brand number from UserData, and falling back to an empty
 * key or a fixed name when the edition supplies nothing usable.
 */
#include "Support/Branding.h"

#include "Support/UserData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

bool wellFormedKey(const std::string& key) {
    if (key.size() != 20) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

std::string Branding::analyticsAPIKeyForBrand(int brandID) {
    // Three brands have a group of their own; any other number, such as 0 or 7, shares "other".
    // The result is text because it serves as the dictionary key.
    const char* group = brandID == 6 ? "6" : brandID == 15 ? "15" : brandID == 16 ? "16" : "other";
    platform::Value keys = platform::bundle::infoValue("AnalyticsAPIKeys");
    const platform::Value::Dict* dict = keys.asDict();
    if (!dict) {
        QV_WARN("Branding: the edition has no \"AnalyticsAPIKeys\"; analytics stays off");
        return "";
    }
    auto it = dict->find(group);
    const std::string* key = it == dict->end() ? nullptr : it->second.asString();
    // A null pointer stands for an absent entry or one that is not a string; either is handled
    // like a badly formed key, so callers need to test only for "".
    if (!key || !wellFormedKey(*key)) {
        QV_WARN("Branding: analytics key for edition group %s is missing or malformed", group);
        return "";
    }
    return *key;
}

std::string Branding::applicationName() {
    std::string name = UserData::productName();
    return name.empty() ? "Quorvane" : name;
}

std::string Branding::analyticsAPIKey() const { return analyticsAPIKeyForBrand(UserData::getProductBrandID()); }

std::string Branding::dummyMediaFileNameForHash(const std::string&) const { return kDummyItemFilename; }

platform::ImagePtr Branding::emptyItemCoverForHash(const std::string&) const {
    return platform::Image::imageNamed(kEmptyItemCoverName);
}
