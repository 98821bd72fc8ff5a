/*
 * Fills the popover's two labels with the recording's file name and folder, and opens the help
 * page from its button.
 */
#include "Mixer/MixRecordingInfo.h"

#include "Mixer/MixerVCBase.h"
#include "platform/foundation/Files.h"
#include "platform/ui/Application.h"

MixRecordingInfo::MixRecordingInfo() : platform::ViewController("MixRecordingInfo") {
    addOutlet("lblFilename", _lblFilename);
    addOutlet("lblFolder", _lblFolder);
    addAction("onFileSharingTouched:", [this] { onFileSharingTouched(); });
}

std::string MixRecordingInfo::recordingFolder() { return platform::paths::documentsFolder(); }

void MixRecordingInfo::viewDidLoad() {
    if (_lblFolder) _lblFolder->setText(recordingFolder());
    if (!_lblFilename) return;
    _lblFilename->setFont(platform::Font("Courier New", 12));
    // The name is read once, at load, so setRecordingFilename must run before the view loads; a
    // later call does not reach the label.
    _lblFilename->setText(_recordingFilename);
}

void MixRecordingInfo::onFileSharingTouched() { platform::Application::shared().openURL(MixerVCBase::kFileSharingHelpURL); }
