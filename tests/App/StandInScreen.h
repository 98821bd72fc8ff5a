// StandInScreen: a plain screen the tests put where a screen would reach the network (the
// downloads list): it shows its name on its colour, and the tests read the name to tell which
// screen came up. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class StandInScreen : public platform::ViewController {
public:
    StandInScreen(std::string name, std::string what, platform::Color background)
        : name_(std::move(name)), what_(std::move(what)), background_(background) {
        setTitle(name_);
    }
    std::string className() const override { return "StandInScreen"; }
    const std::string& name() const { return name_; }
    const std::string& what() const { return what_; }

    void loadView() override {
        platform::Rect frame = platform::Application::shared().applicationFrame();
        auto v = std::make_shared<platform::View>(platform::Rect(0, 0, frame.size.width, frame.size.height));
        v->setBackgroundColor(background_);
        v->setAutoresizingMask(platform::FlexibleWidth | platform::FlexibleHeight);
        auto title = std::make_shared<platform::Label>(platform::Rect(12, 24, frame.size.width - 24, 40));
        title->setText(name_);
        title->setTextColor(platform::Color::whiteColor());
        title->setBackgroundColor(platform::Color(0, 0, 0, 0));
        v->addSubview(title);
        setView(v);
    }

private:
    std::string name_, what_;
    platform::Color background_;
};

inline platform::ViewControllerPtr makeStandInScreen(const std::string& name, const std::string& what, platform::Color background) {
    return std::make_shared<StandInScreen>(name, what, background);
}
