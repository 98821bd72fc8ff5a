// EffectsPackInfo: the screen that describes the edition's effects pack (layout "EffectsPackInfo")
// and leads to its download: its button pops this screen and asks the start view to open the
// downloader. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

// What the start view offers this screen.
class EffectsPackStartView {
public:
    virtual ~EffectsPackStartView() = default;
    // Opens the effects pack's downloader.
    virtual void onGetEffectsPackButtonTouched() = 0;
};

class EffectsPackInfo : public platform::ViewController {
public:
    EffectsPackInfo();
    static std::shared_ptr<EffectsPackInfo> init();
    std::string className() const override { return "EffectsPackInfo"; }

    void viewDidLoad() override;
    void viewDidUnload() override;

    void setStartupView(std::shared_ptr<EffectsPackStartView> startupView) { startupView_ = std::move(startupView); }
    // The button's action.
    void getEffectsPackTouched();

    // The pack's description for an edition ("" leaves the layout's text).
    static std::string descriptionForBrand(int brandID);

private:
    std::shared_ptr<EffectsPackStartView> startupView_;
};
