/*
 * Slides a panel in and out over its host and keeps track of the deck it works on. The resting
 * frame is computed from the host when the view loads or the host is set; showing animates from an
 * off-screen frame to it, and hiding goes the other way. A weak pointer shared by all panels
 * remembers the last one shown, so a new panel can send it away. The visible and hiding flags,
 * with a serial number, settle what happens when shows and hides overlap.
 */
#include "Mixer/PanelViewController.h"

#include "AudioUtils/Channel.h"
#include "Mixer/MixerVCBase.h"

using namespace platform;

namespace {
// The panel shown last, shared by every panel class. Weak so that a destroyed panel is never
// reached through it.
std::weak_ptr<Object>& rememberedPanel() {
    static std::weak_ptr<Object> panel;
    return panel;
}
}  // namespace

PanelViewController::PanelViewController(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : ViewController(std::move(nibName)), hostViewController(parent), mixer_(mixer), direction_(direction) {
    addOutlet("backgroundButton", backgroundButton_);
    addOutlet("channelSegmentControl", channelSegmentControl_);
    addAction("onChannelSegmentSelected", [this] { onChannelSegmentSelected(); });
    addAction("showHidePanel", [this] { showHidePanel(); });
}

PanelViewController::~PanelViewController() = default;

void PanelViewController::awakeFromNib() {
    // A mixer passed to the constructor takes precedence; the application's mixer is fetched only
    // when none was given and the host is a mixer screen.
    if (!mixer_ && dynamic_cast<MixerVCBase*>(hostViewController)) mixer_ = MixerVCBase::mixerControls();
    channelNumber_ = 0;
    if (isViewLoaded()) _frame = view()->frame();
}

void PanelViewController::setHost(ViewController* host) {
    hostViewController = host;
    if (!mixer_ && dynamic_cast<MixerVCBase*>(host)) mixer_ = MixerVCBase::mixerControls();
    calculateFrame();
}

void PanelViewController::viewDidLoad() {
    _frame = view()->frame();
    calculateFrame();
    if (backgroundButton_) view()->setBackgroundColor(Color::clear());
    if (channelSegmentControl_) channelSegmentControl_->setSelectedSegmentIndex(channelNumber_ == 1 ? 1 : 0);
}

void PanelViewController::viewDidUnload() {
    backgroundButton_.reset();
    channelSegmentControl_.reset();
}

Size PanelViewController::parentFrameSize() const {
    if (!hostViewController) return {};
    return hostViewController->view()->bounds().size;
}

void PanelViewController::calculateFrame() {
    if (!hostViewController || !isViewLoaded()) return;
    Rect f = backgroundButton_ ? backgroundButton_->frame() : view()->bounds();
    if (auto* container = dynamic_cast<PanelContainer*>(hostViewController)) {
        Rect r = container->getPanelContainingFrame();
        f.origin.y = r.y();
        // Centred in the container: a 280 point panel in a container at x 20 and 320 wide lands at
        // 20 + 40 * 0.5 = 40.
        f.origin.x = r.x() + (r.width() - f.width()) * 0.5;
    } else {
        f.origin.y = kOffScreenY;
        f.origin.x = (parentFrameSize().width - f.width()) * 0.5;
    }
    _frame = f;
    view()->setFrame(f);
}

Rect PanelViewController::offScreenFrame(Rect f) const {
    if (direction_ == kSlideFromLeft) {
        f.origin.x = -f.width();
        f.origin.y = kOffScreenY;
    } else if (direction_ == kSlideFromRight) {
        // With a host 320 wide and a panel of 280, x becomes 600, one panel width past the right
        // edge. For kNoSlide the frame is returned unchanged, so nothing moves.
        f.origin.x = parentFrameSize().width + f.width();
        f.origin.y = kOffScreenY;
    }
    return f;
}

PanelViewController* PanelViewController::getVisiblePanel() {
    // The panel returned may already be hidden, since hiding does not clear the memory. Callers
    // that need to know must ask isShown; hidePanel itself ignores a hidden panel.
    return dynamic_cast<PanelViewController*>(rememberedPanel().lock().get());
}

void PanelViewController::setVisiblePanel(PanelViewController* panel) {
    rememberedPanel() = panel ? panel->weak_from_this() : std::weak_ptr<Object>();
}

void PanelViewController::showHidePanel() {
    if (visible_ && !hiding_)
        hidePanel(true);
    else
        showPanel();
}

void PanelViewController::showPanel() {
    PanelViewController* shown = getVisiblePanel();
    if (shown && shown != this) shown->hidePanel(true);
    if (shown == this && visible_ && !hiding_) return;
    setVisiblePanel(this);
    visible_ = true;
    hiding_ = false;
    ++showSerial_;
    // Fetched before _frame is read: this call may load the view, and viewDidLoad is what computes
    // the frame.
    ViewPtr v = view();
    v->setFrame(offScreenFrame(_frame));
    if (hostViewController) hostViewController->view()->addSubview(v);
    updatePanel();
    View::beginAnimations(kShowAnimation);
    v->setFrame(_frame);
    View::commitAnimations();
}

void PanelViewController::hidePanel(bool animated) {
    if (!visible_) return;
    // Also runs when a hide is requested during the slide out, as visible_ is still set then, so
    // overrides must tolerate repeated calls.
    panelWillHide();
    ViewPtr v = view();
    if (!animated) {
        v->removeFromSuperview();
        visible_ = hiding_ = false;
        return;
    }
    if (hiding_) return;
    hiding_ = true;
    // The removal waits for the slide; a show that comes meanwhile keeps the panel on screen.
    std::weak_ptr<Object> weak = weak_from_this();
    // If the panel is shown again during the slide, showSerial_ moves on, say from 3 to 4, and the
    // old hide's callback, still holding 3, leaves the view in place.
    unsigned serial = showSerial_;
    View::beginAnimations(kHideAnimation);
    View::setAnimationDidStop([weak, serial](const std::string& name, bool) {
        auto self = std::static_pointer_cast<PanelViewController>(weak.lock());
        if (!self || name != kHideAnimation || self->showSerial_ != serial || !self->visible_) return;
        if (self->isViewLoaded()) self->view()->removeFromSuperview();
        self->visible_ = self->hiding_ = false;
    });
    v->setFrame(offScreenFrame(v->frame()));
    View::commitAnimations();
}

void PanelViewController::hideAnyPanel(bool animated) {
    if (PanelViewController* p = getVisiblePanel()) p->hidePanel(animated);
}

void PanelViewController::onChannelSegmentSelected() {
    int segment = channelSegmentControl_ ? channelSegmentControl_->selectedSegmentIndex() : 0;
    // Only the number is stored here; setChannelNumber would write back to the control whose
    // action is running.
    selectChannel(segment == 0 ? 0 : 1);
    updatePanel();
}

void PanelViewController::setChannelNumber(int number) {
    channelNumber_ = number;
    // The segment's value-changed action redraws the panel too; the deck is set before it runs.
    if (channelSegmentControl_) channelSegmentControl_->setSelectedSegmentIndex(number == 1 ? 1 : 0);
    updatePanel();
}

void PanelViewController::selectChannel(int number) { channelNumber_ = number; }

Channel* PanelViewController::channel() const { return mixer_ ? mixer_->getChannel(channelNumber_) : nullptr; }

std::string PanelViewController::otherChannelName() const {
    Channel* other = mixer_ ? mixer_->getChannel(channelNumber_ == 1 ? 0 : 1) : nullptr;
    return other ? other->getName() : std::string();
}
