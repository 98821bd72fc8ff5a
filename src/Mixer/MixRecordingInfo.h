// MixRecordingInfo: the small iPad popover that names the file of a finished recording and the
// folder it lies in (the documents folder: this desktop has no file sharing to copy it out with),
// with a button to the file-sharing help. Layout "MixRecordingInfo". Main thread only.
#pragma once

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class MixRecordingInfo : public platform::ViewController {
public:
    MixRecordingInfo();
    std::string className() const override { return "MixRecordingInfo"; }

    const std::string& recordingFilename() const { return _recordingFilename; }
    void setRecordingFilename(const std::string& name) { _recordingFilename = name; }
    // Where the recording lies: the documents folder, where every mix is recorded.
    static std::string recordingFolder();
    void onFileSharingTouched();
    platform::Size contentSizeForViewInPopover() const override { return {320, 180}; }
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    void viewDidLoad() override;
    void viewDidUnload() override {
        _lblFilename.reset();
        _lblFolder.reset();
    }
    platform::Label* fileNameLabel() const { return _lblFilename.get(); }
    platform::Label* folderLabel() const { return _lblFolder.get(); }

private:
    platform::LabelPtr _lblFilename;
    platform::LabelPtr _lblFolder;
    std::string _recordingFilename;
};
