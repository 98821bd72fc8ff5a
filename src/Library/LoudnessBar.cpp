#include "Library/LoudnessBar.h"

#include "Support/UserData.h"
#include "Support/Utils.h"

namespace {
struct EditionRow {
    int32_t editionId;
    float insetX, insetY;
    float iPadWidth, iPadHeight;
    float iPhoneWidth, iPhoneHeight;
    float red, green, blue, alpha;
};

// Row 0 serves every edition without a row of its own.
constexpr EditionRow kRows[] = {
    {-1, 10.0f, 6.0f, 475.0f, 54.0f, 365.0f, 57.0f, 0.0f, 0.45098039f, 1.0f, 1.0f},
    {16, 0.0f, 0.0f, 458.0f, 40.0f, 365.0f, 57.0f, 0.60784316f, 0.81960785f, 1.0f, 1.0f},
};

const EditionRow& row() {
    int brand = UserData::getProductBrandID();
    for (const auto& r : kRows)
        if (r.editionId == brand) return r;
    return kRows[0];
}
}  // namespace

platform::Size LoudnessBar::loudnessImageSizeForPlatform() {
    const auto& r = row();
    if (Utils::isiPad()) return {r.iPadWidth, r.iPadHeight};
    return {r.iPhoneWidth, r.iPhoneHeight};
}

platform::Color LoudnessBar::loudnessImageColorForPlatform() {
    const auto& r = row();
    return {r.red, r.green, r.blue, r.alpha};
}

platform::Point LoudnessBar::loudnessImageInsetForPlatform() {
    const auto& r = row();
    return {r.insetX, r.insetY};
}
