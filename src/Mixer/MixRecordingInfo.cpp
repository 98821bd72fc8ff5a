#include "Mixer/MixRecordingInfo.h"

#include "Mixer/MixerVCBase.h"
#include "platform/ui/Application.h"

MixRecordingInfo::MixRecordingInfo() : platform::ViewController("MixRecordingInfo") {
    addOutlet("lblFilename", _lblFilename);
    addAction("onFileSharingTouched:", [this] { onFileSharingTouched(); });
}

void MixRecordingInfo::viewDidLoad() {
    if (!_lblFilename) return;
    _lblFilename->setFont(platform::Font("Courier New", 12));
    _lblFilename->setText(_recordingFilename);
}

void MixRecordingInfo::onFileSharingTouched() { platform::Application::shared().openURL(MixerVCBase::kFileSharingHelpURL); }
