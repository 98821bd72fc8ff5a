// RecordButton: a toggle-looking record button that is selected exactly while the mix is
// recorded. Every button observes the recording notifications, so one started from another screen
// shows too. Main thread only.
#pragma once

#include "platform/ui/Control.h"

class RecordButton : public platform::Button {
public:
    RecordButton();  // from a layout: configured at awakeFromNib
    explicit RecordButton(const platform::Rect& frame);  // initWithFrame: configured at once
    ~RecordButton() override;
    std::string className() const override { return "RecordButton"; }
    void awakeFromNib() override;

    void configureButton();
    // The toolbar look with the red selected state, unless a background is set already.
    virtual void prepareButtonBackground();
    void updateState();
    void configureView(bool recording) { setSelected(recording); }
    void onMixerRecordingStateChanged() { updateState(); }

private:
    bool configured_ = false;
};
