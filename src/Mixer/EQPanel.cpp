/*
 * Carries equaliser values both ways between a deck and the panel's controls. A moved slider or
 * segment writes to the deck through the mixer, and updatePanel reads the deck back into the
 * controls. The deck is looked up by channel number on each call, so no Channel pointer is kept
 * between calls.
 */
#include "Mixer/EQPanel.h"

#include "AudioUtils/Channel.h"
#include "Mixer/MixerVCBase.h"

EQPanel::EQPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("bassSegmentControl", bassSegmentControl_);
    addOutlet("doneButton", doneButton_);
    addAction("updateEq", [this] { updateEq(); });
    addAction("onBassSegmentValueChanged", [this] { onBassSegmentValueChanged(); });
}

void EQPanel::loadView() {
    if (!nibName().empty()) {
        platform::ViewController::loadView();
        return;
    }
    // Without a layout: the panel's own plain view with the bass selector under the sliders.
    auto v = std::make_shared<platform::View>(platform::Rect{0, 0, 367, 260});
    bassSegmentControl_ = std::make_shared<platform::SegmentedControl>(std::vector<std::string>{"Flat", "Bass", "Boost"});
    bassSegmentControl_->setFrame({50, 218, 267, 32});
    // The handler is stored in a control the panel owns, so it holds the panel weakly; a strong
    // pointer would form a cycle and keep both alive.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    bassSegmentControl_->addHandler([weak](platform::Control*, platform::Event*) {
        if (auto me = std::static_pointer_cast<EQPanel>(weak.lock())) me->onBassSegmentValueChanged();
    }, platform::ValueChanged);
    v->addSubview(bassSegmentControl_);
    setView(v);
}

// The level sliders are made in code whether or not a layout supplied the view. Each reports its
// changes through the "updateEq" action registered in the constructor, so the two names must
// match.
void EQPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    const double xs[3] = {50, 150, 260};
    std::shared_ptr<LevelsControl>* controls[3] = {&lowLevelsControl_, &midLevelsControl_, &highLevelsControl_};
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_shared<LevelsControl>(platform::Rect{xs[i], 66, 57, 145}, this);
        c->setLevelChanged("updateEq");
        view()->addSubview(c);
        *controls[i] = c;
    }
}

void EQPanel::viewDidUnload() {
    PanelViewController::viewDidUnload();
    lowLevelsControl_.reset();
    midLevelsControl_.reset();
    highLevelsControl_.reset();
    bassSegmentControl_.reset();
    doneButton_.reset();
}

// The panel's own mixer comes first, the application's is the fallback; the result can still be
// null, which callers check.
MixerControls* EQPanel::commands() const { return mixer() ? mixer() : MixerVCBase::mixerControls(); }

Channel* EQPanel::deck() const {
    MixerControls* m = commands();
    return m ? m->getChannel(channelNumber()) : nullptr;
}

// Sends all three gains together, whichever slider moved. The levels are remembered even when
// there is no deck to receive them; without sliders, before loading or after unloading, nothing
// happens.
void EQPanel::updateEq() {
    if (!lowLevelsControl_) return;
    eqLevels_ = {lowLevelsControl_->level(), midLevelsControl_->level(), highLevelsControl_->level()};
    if (Channel* ch = deck()) ch->setEQ(eqLevels_);
}

void EQPanel::updatePanel() {
    Channel* ch = deck();
    if (!ch) return;
    int bass = ch->bassEQ();
    // A preset outside 0 to 2 has no segment, so the selector then keeps its previous choice.
    if (bassSegmentControl_ && bass >= 0 && bass <= 2) bassSegmentControl_->setSelectedSegmentIndex(bass);
    eqLevels_ = ch->getEQ();
    if (lowLevelsControl_) lowLevelsControl_->setLevel(float(eqLevels_.low));
    if (midLevelsControl_) midLevelsControl_->setLevel(float(eqLevels_.mid));
    if (highLevelsControl_) highLevelsControl_->setLevel(float(eqLevels_.high));
}

void EQPanel::onBassSegmentValueChanged() {
    if (!bassSegmentControl_) return;
    int preset = bassSegmentControl_->selectedSegmentIndex();
    if (preset < 0 || preset > 2) return;
    if (MixerControls* m = commands()) m->setEqualizer(channelNumber(), preset);
}
