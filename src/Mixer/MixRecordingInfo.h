// MixRecordingInfo: the small iPad popover that names the file of a finished recording, with a
// button to the file-sharing help. Layout "MixRecordingInfo". Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class MixRecordingInfo : public platform::ViewController {
public:
    MixRecordingInfo();
    std::string className() const override { return "MixRecordingInfo"; }

    const std::string& recordingFilename() const { return _recordingFilename; }
    void setRecordingFilename(const std::string& name) { _recordingFilename = name; }
    void onFileSharingTouched();
    platform::Size contentSizeForViewInPopover() const override { return {320, 180}; }
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    void viewDidLoad() override;
    void viewDidUnload() override { _lblFilename.reset(); }
    platform::Label* fileNameLabel() const { return _lblFilename.get(); }

private:
    platform::LabelPtr _lblFilename;
    std::string _recordingFilename;
};
