// SendStartupVC: the guest's first screen: what a party guest can do, and "Get Started", which
// goes on to the DJs found on the network. Main thread only.
#pragma once

#include "platform/ui/ViewController.h"

class SendStartupVC : public platform::ViewController {
public:
    SendStartupVC();
    std::string className() const override { return "SendStartupVC"; }
    void loadView() override;
    void onGetStartedTapped();
    void onDoneTapped();
};
