/*
 * Shows the description of an edition's effects pack and passes the button's touch on to the start
 * view. The constructor registers the touch action by name; viewDidLoad() then finds the button
 * and the label by tag and fills them in. The start view is held by shared pointer until the view
 * unloads, and a touch without one does no more than pop the screen.
 */
#include "Networking/EffectsPackInfo.h"

#include "Support/UserData.h"
#include "platform/ui/Control.h"

EffectsPackInfo::EffectsPackInfo() : platform::ViewController("EffectsPackInfo") {
    setTitle("Get Effects");
    addAction("getEffectsPackTouched", [this](platform::Object*, platform::Event*) { getEffectsPackTouched(); });
}

std::shared_ptr<EffectsPackInfo> EffectsPackInfo::init() { return std::make_shared<EffectsPackInfo>(); }

std::string EffectsPackInfo::descriptionForBrand(int brandID) {
    const std::string spice = "Spice up your mixes by dropping these effects over the tracks.";
    const std::string mix = "Use them to mix between songs.";
    switch (brandID) {
        case 1: case 2: case 6: case 10: case 15:
            return "This pack includes 20 awesome pro sound effects\r\n\r\nSpice up your mixes by dropping these effects "
                   "over the tracks or use them to auto-mix your tracks with one touch of your finger.";
        case 3:
            return "This pack includes 15 SFX custom made by Brakkon exclusively for this App!\r\n\r\n" + spice +
                   "\r\n\r\n" + mix + "\r\nGet the crowd going wild with that unique Brakkon quirkiness!";
        case 4: case 5:
            return "This pack includes 10 SFX custom made by Marrow Tieg exclusively for this App!\r\n\r\n" + spice +
                   "\r\n\r\n" + mix + "\r\nGet the crowd going wild with that unique Tieg quirkiness!";
        case 16:
            return "This pack includes 23 SFX custom made by Emrik Varlo exclusively for this App!\r\n\r\n" + spice +
                   "\r\n\r\n" + mix + "\r\nGet the crowd going wild with that unique Emrik Varlo magic!";
        default:
            return "";
    }
}

void EffectsPackInfo::viewDidLoad() {
    // With no button under tag 1 the cast gives null and the styling is skipped.
    if (auto* button = dynamic_cast<platform::Button*>(view()->viewWithTag(1))) {
        button->setBackgroundColor(platform::Color(1, 1, 1, 1));
        button->setTitleColor(platform::Color(0.1, 0.1, 0.1, 1));
        button->setImage(nullptr);
    }
    // Brand 7, for one, falls to the default case, so its label is not touched.
    std::string text = descriptionForBrand(UserData::getProductBrandID());
    if (!text.empty())
        if (auto* label = dynamic_cast<platform::Label*>(view()->viewWithTag(2))) label->setText(text);
}

void EffectsPackInfo::viewDidUnload() { startupView_.reset(); }

void EffectsPackInfo::getEffectsPackTouched() {
    // The pop may drop the last other owner of this screen; this reference keeps startupView_
    // valid for the call that follows it.
    auto keepAlive = shared_from_this();
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    if (startupView_) startupView_->onGetEffectsPackButtonTouched();
}
