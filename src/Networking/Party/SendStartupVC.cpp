/*
 * Builds the guest's welcome screen in code, laid out for a 320 by 440 popover: a paragraph of
 * text above one black button. It holds no party logic of its own. Both taps look up the send
 * navigation controller this screen belongs to and pass the action on to it, and nothing happens
 * when there is none.
 */
#include "Networking/Party/SendStartupVC.h"

#include "Mixer/Controls.h"
#include "Networking/Party/SendNavController.h"
#include "platform/ui/Control.h"

using namespace platform;

SendStartupVC::SendStartupVC() : ViewController("SendStartupVC") {
    setTitle("WiFi Party");
    setContentSizeForViewInPopover(Size(320, 440));
    addGuestCloseButton(*this);
}

void SendStartupVC::loadView() {
    auto v = std::make_shared<View>(Rect(0, 0, 320, 440));
    v->setBackgroundColor(Color(0.12, 0.12, 0.14));
    auto text = std::make_shared<Label>(Rect(20, 20, 280, 200));
    text->setText("Join the DJ's WiFi Party: send the songs of your music library to the DJ and ask for the "
                  "songs you want to hear next.");
    text->setNumberOfLines(0);
    text->setTextColor(Color::whiteColor());
    text->setBackgroundColor(std::nullopt);
    v->addSubview(text);
    auto start = std::make_shared<Button>(Rect(40, 300, 240, 44));
    start->setTag(1);
    start->setTitle("Get Started");
    Controls::makeBlack(*start);
    // The handler captures a bare this, so the button must not be tapped after this controller is
    // gone.
    start->addHandler([this](Control*, Event*) { onGetStartedTapped(); }, TouchUpInside);
    v->addSubview(start);
    setView(v);
}

void SendStartupVC::onGetStartedTapped() {
    if (auto* nav = sendNavControllerOf(*this)) nav->pushDevicePickerVC();
}

void SendStartupVC::onDoneTapped() {
    if (auto* nav = sendNavControllerOf(*this)) nav->onDoneTapped();
}
