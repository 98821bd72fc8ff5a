// StandInScreen: a plain screen that names a screen of the application that is not built yet and
// says what it will do, with a few buttons of its own (back to the menu, start the recording...).
// The shell shows it wherever the real screen will go; see ShellScreens.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class StandInScreen : public platform::ViewController {
public:
    StandInScreen(std::string name, std::string what, platform::Color background);
    std::string className() const override { return "StandInScreen"; }

    const std::string& name() const { return name_; }
    const std::string& what() const { return what_; }
    // A button under the text (in order); its handler runs on touch-up-inside.
    void addButton(const std::string& title, std::function<void(StandInScreen&)> handler);
    // Runs once the view has loaded (a mixer screen starts the mixer there).
    void setOnLoad(std::function<void(StandInScreen&)> fn) { onLoad_ = std::move(fn); }
    // A status line under the buttons (recording state, ...).
    void setStatus(const std::string& text);
    const std::string& status() const { return status_; }
    platform::Button* buttonTitled(const std::string& title) const;

    void loadView() override;
    void viewDidLoad() override;

private:
    struct ButtonSpec {
        std::string title;
        std::function<void(StandInScreen&)> handler;
        std::shared_ptr<platform::Button> view;
    };
    std::string name_, what_, status_;
    platform::Color background_;
    std::vector<ButtonSpec> buttons_;
    std::function<void(StandInScreen&)> onLoad_;
    std::shared_ptr<platform::Label> statusLabel_;
};
