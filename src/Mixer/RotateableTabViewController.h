// RotateableTabViewController: the iPhone root tab bar controller, upright portrait only.
#pragma once

#include "platform/ui/ViewController.h"

class RotateableTabViewController : public platform::TabBarController {
public:
    std::string className() const override { return "RotateableTabViewController"; }
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override { return orientation == 1; }
};
