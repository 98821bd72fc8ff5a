/*
 * Fills the shared class registry with the mixer's custom views, so that a layout file naming one
 * of them gets that class. Most entries pair a name with a type directly, while a few classes
 * register themselves through their own static method. It has to run before the first layout that
 * uses these names is loaded.
 */
#include "Mixer/MixerControlsRegistry.h"

#include "Mixer/AutoDJCrossFader.h"
#include "Mixer/CrossFader.h"
#include "Library/LoudnessBar.h"
#include "Mixer/BeatsView.h"
#include "Mixer/ChannelView.h"
#include "Mixer/LandscapeCrossfader.h"
#include "Mixer/LandscapeMixerVC.h"
#include "Mixer/SurfaceModeVC.h"
#include "Mixer/PitchControlTranslator.h"
#include "Mixer/PlaylistPanel.h"
#include "Mixer/PortraitCrossfader.h"
#include "Mixer/ProDJCrossFader.h"
#include "Mixer/ProgressBackground.h"
#include "Mixer/SurfaceModeCrossfader.h"
#include "Mixer/TempoControlTranslator.h"
#include "Mixer/UILabel2.h"
#include "Mixer/VerticalFader.h"
#include "Mixer/VolumeBar.h"
#include "Mixer/VolumeBarHorizontal.h"
#include "Mixer/DeckFunctionsToolbar.h"
#include "Mixer/DeckTrackInfo.h"
#include "Mixer/ImageToolbarButton.h"
#include "Mixer/ImageToolbarToggleButton.h"
#include "Mixer/LabelToolbarButton.h"
#include "Mixer/LabelWithBackground.h"
#include "Mixer/RecordBarButton.h"
#include "Mixer/RecordButton.h"
#include "Mixer/RecordStatusIndicator.h"
#include "Mixer/TransparentToolbar.h"
#include "Mixer/VarloDeckToolbar.h"
#include "platform/ui/Layout.h"

void registerMixerControlClasses() {
    // The flag is a plain static without a lock, which is enough only because callers stay on the
    // main thread. It is set before the registrations, so a nested call returns at once instead of
    // starting over.
    static bool done = false;
    if (done) return;
    done = true;
    auto& r = platform::ClassRegistry::shared();
    // The string is the key that layouts use and the template argument is the class behind it. The
    // compiler does not compare the two, so a typing error in the string still builds. Renaming a
    // C++ class can leave its string alone, but changing a string means changing the layouts that
    // use it.
    r.registerClass<CrossFader>("CrossFader");
    r.registerClass<ProDJCrossFader>("ProDJCrossFader");
    r.registerClass<AutoDJCrossFader>("AutoDJCrossFader");
    r.registerClass<PortraitCrossfader>("PortraitCrossfader");
    r.registerClass<SurfaceModeCrossfader>("SurfaceModeCrossfader");
    r.registerClass<VolumeBar>("VolumeBar");
    r.registerClass<VolumeBarHorizontal>("VolumeBarHorizontal");
    r.registerClass<VerticalFader>("VerticalFader");
    r.registerClass<TempoControlTranslator>("TempoControlTranslator");
    r.registerClass<PitchControlTranslator>("PitchControlTranslator");
    r.registerClass<ProgressBackground>("ProgressBackground");
    r.registerClass<UILabel2>("UILabel2");
    r.registerClass<RecordButton>("RecordButton");
    r.registerClass<RecordBarButton>("RecordBarButton");
    r.registerClass<RecordStatusIndicator>("RecordStatusIndicator");
    r.registerClass<LabelWithBackground>("LabelWithBackground");
    r.registerClass<TransparentToolbar>("TransparentToolbar");
    r.registerClass<DeckFunctionsToolbar>("DeckFunctionsToolbar");
    r.registerClass<VarloDeckToolbar>("VarloDeckToolbar");
    r.registerClass<ImageToolbarButton>("ImageToolbarButton");
    r.registerClass<ImageToolbarToggleButton>("ImageToolbarToggleButton");
    r.registerClass<LabelToolbarButton>("LabelToolbarButton");
    r.registerClass<PlaylistPanelTableCell>("PlaylistPanelTableCell");
    r.registerClass<LandscapeCrossfader>("LandscapeCrossfader");
    r.registerClass<LandscapeRootView>("LandscapeRootView");
    r.registerClass<SurfaceChannelView>("SurfaceChannelView");
    r.registerClass<StretchableButton>("StretchableButton");
    r.registerClass<StretchableRecordButton>("StretchableRecordButton");
    r.registerClass<PortraitChannelView>("PortraitChannelView");
    r.registerClass<LandscapeChannelView>("LandscapeChannelView");
    // These two may already have been registered by other code, so the registry is asked first and
    // an existing entry is left as it is.
    if (!r.hasClass("LoudnessBar")) LoudnessBar::registerClass();
    if (!r.hasClass("BeatsView")) BeatsView::registerClass();
    DeckTrackInfo::registerClass();
}
