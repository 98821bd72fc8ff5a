// PlaybackControls: a text overlay that a debugging aid of the video player writes lines into
// (VideoPlayerVC::debugSubviews); nothing in the application shows it.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class PlaybackControls : public platform::ViewController {
public:
    PlaybackControls();  // initWithNibName:bundle: ("PlaybackControls")
    std::string className() const override { return "PlaybackControls"; }
    void loadView() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    // Adds "\r\n" and the line to the text.
    void appendLine(const std::string& line);
    void clearText();
    const std::string& text() const { return text_; }
    platform::Label* textView() const { return textView_.get(); }

private:
    std::shared_ptr<platform::Label> textView_;  // the text view (our labels wrap any number of lines)
    std::string text_;
};
