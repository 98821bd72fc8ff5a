// PanelViewController: the base of the iPhone mixers' slide-in panels (tempo, loops, transport,
// playlist, settings, samples). A panel works on one deck at a time, chosen by its two-segment
// control, and slides in over its host screen; of all panels of the application only one is shown
// at a time: showing one slides the previously shown one out.
//
// The host is the mixer screen that shows the panel (not owned: the host makes its panels and
// outlives them); the mixer is the application's (not owned). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "AudioUtils/MixerControls.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class Channel;
class PanelViewController;

// What a host may offer its panels: the rectangle they are placed in, and the host's own toggle.
class PanelContainer {
public:
    virtual ~PanelContainer() = default;
    virtual platform::Rect getPanelContainingFrame() = 0;
    virtual void showHidePanel(PanelViewController* panel) = 0;
};

class PanelViewController : public platform::ViewController {
public:
    static constexpr int kSlideFromLeft = 0, kSlideFromRight = 1, kNoSlide = 2;
    static constexpr double kOffScreenY = 5.0;  // points
    static constexpr const char* kShowAnimation = "presentWithSuperview";
    static constexpr const char* kHideAnimation = "removeFromSuperviewWithAnimation";

    // initWithNibName:bundle:animDirection:mixer:parent: (the view loads later, on first use).
    PanelViewController(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    ~PanelViewController() override;
    std::string className() const override { return "PanelViewController"; }
    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    void setHost(platform::ViewController* host);
    platform::ViewController* host() const { return hostViewController; }
    void showHidePanel();
    void showPanel();
    void hidePanel(bool animated);
    static void hideAnyPanel(bool animated);
    static PanelViewController* getVisiblePanel();
    static void setVisiblePanel(PanelViewController* panel);

    void onChannelSegmentSelected();
    void setChannelNumber(int number);
    int channelNumber() const { return channelNumber_; }
    platform::Size parentFrameSize() const;
    // Redraws the panel; each panel overrides it.
    virtual void updatePanel() {}
    void calculateFrame();

    bool visible() const { return visible_; }
    // Visible and not sliding out.
    bool isShown() const { return visible_ && !hiding_; }
    void setVisible(bool v) { visible_ = v; }
    int direction() const { return direction_; }
    void setDirection(int d) { direction_ = d; }
    MixerControls* mixer() const { return mixer_; }
    const platform::ButtonPtr& backgroundButton() const { return backgroundButton_; }
    const std::shared_ptr<platform::SegmentedControl>& channelSegmentControl() const { return channelSegmentControl_; }
    platform::Rect restingFrame() const { return _frame; }

protected:
    // The deck the panel works on, or null without a mixer.
    Channel* channel() const;
    // The other deck's name ("Deck A"/"Deck B" texts of the deck), empty without one.
    std::string otherChannelName() const;
    // Runs when the panel starts to hide (a held button's repeat must end with it).
    virtual void panelWillHide() {}

private:
    void selectChannel(int number);
    platform::Rect offScreenFrame(platform::Rect from) const;

    platform::ButtonPtr backgroundButton_;
    std::shared_ptr<platform::SegmentedControl> channelSegmentControl_;
    platform::ViewController* hostViewController = nullptr;  // not owned
    MixerControls* mixer_ = nullptr;                          // not owned
    bool visible_ = false;
    int direction_ = kNoSlide;
    platform::Rect _frame;
    int channelNumber_ = 0;
    bool hiding_ = false;      // sliding out; visible stays YES until the slide ends
    unsigned showSerial_ = 0;  // counts shows; a hide's delayed removal checks it
};
