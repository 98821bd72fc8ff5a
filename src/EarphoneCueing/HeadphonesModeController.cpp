/*
 * Runs the headphones-mode screen, tying a server and its mixing-device connection, both worked on
 * a private connection thread, to labels and a coloured icon on the main thread. Appearing starts
 * the server and waits for the result; disappearing queues its stop and drops the held connection.
 * Server and connection reports arrive on the connection thread, copy what they need and hop to
 * the main thread, where all view changes happen. The held connection is shared by both threads
 * under one lock. A link that ends with an error restarts the server, while a close by the mixing
 * device shuts the screen down.
 */
#include "EarphoneCueing/HeadphonesModeController.h"

#include "Support/Branding.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ValueControls.h"

std::string HeadphonesModeController::waitingText() {
    return "Waiting for " + Branding::applicationName() + " on another device to send headphones audio...";
}

using namespace platform;

namespace {
// Indexed by the colour number, so its four entries must match the range check in turnToColor().
const char* kIconNames[] = {"", "wireless-icon-green.png", "wireless-icon-red.png", "wireless-icon-blue.png"};
}

HeadphonesModeController::HeadphonesModeController() : ViewController("HeadphonesModeController") {
    connectionServer_.setDelegate(this);
}

std::shared_ptr<HeadphonesModeController> HeadphonesModeController::initWithHeadphonesModeDelegate(
    HeadphonesModeDelegate* delegate) {
    // Reports reach the screen through weak_from_this(), so it must live in a shared_ptr;
    // otherwise onMain() would drop each of them.
    std::shared_ptr<HeadphonesModeController> c(new HeadphonesModeController());
    c->delegate_ = delegate;
    c->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
    c->setContentSizeForViewInPopover(Size(320, 480));
    return c;
}

HeadphonesModeController::~HeadphonesModeController() { endConnectionThread(); }

// Ends the thread's work while the members it uses still exist. Delegates are cleared on the
// connection thread itself, before the server stops, so the stop cannot report back into a screen
// being destroyed.
void HeadphonesModeController::endConnectionThread() {
    // Set first, so that neither viewDidLoad() nor startServer() starts the thread again.
    ended_ = true;
    if (connectionThread_.isRunning()) {
        connectionThread_.perform([this] {
            connectionServer_.setDelegate(nullptr);
            if (auto c = connectionServer_.connection()) c->setDelegate(nullptr);
            {
                // Held only for this step and released before stop(), so on() and
                // earphoneConnection() need not wait while the server closes.
                std::lock_guard lock(connectionLock_);
                if (earphoneConnection_) earphoneConnection_->setDelegate(nullptr);
            }
            connectionServer_.stop();
            std::lock_guard lock(connectionLock_);
            earphoneConnection_.reset();
        }, true);
        // The perform above waits for its block, so the server has stopped before its thread does.
        connectionThread_.stop();
    }
    connectionServer_.setDelegate(nullptr);
}

void HeadphonesModeController::terminate() { EarphoneInputConnection::terminate(); }

bool HeadphonesModeController::on() const {
    std::lock_guard lock(connectionLock_);
    return earphoneConnection_ != nullptr;
}

std::shared_ptr<EarphoneInputConnection> HeadphonesModeController::earphoneConnection() const {
    std::lock_guard lock(connectionLock_);
    // Hands out shared ownership: the caller's connection stays alive even if the other thread
    // drops the held one right after the lock is released.
    return earphoneConnection_;
}

void HeadphonesModeController::onMain(std::function<void(HeadphonesModeController&)> fn) {
    auto weakObject = weak_from_this();  // empty while the screen is being destroyed
    // Posted without waiting. startServer() blocks the main thread on the connection thread, so a
    // report that waited for the main thread during that time would deadlock both.
    performOnMainThread([weakObject, fn = std::move(fn)] {
        if (auto self = std::static_pointer_cast<HeadphonesModeController>(weakObject.lock())) fn(*self);
    }, false);
}

void HeadphonesModeController::setErrorText(const std::string& text) {
    if (errorLabel) errorLabel->setText(text);
}

// --- View (main thread) --------------------------------------------------------------------------

void HeadphonesModeController::loadView() {
    // Laid out for the popover's 320 x 480; on the iPhone the view gets only the room between the
    // navigation bar and the tab bar: the message takes what is left, Cancel and the volume
    // slider keep to the bottom, whole.
    auto v = std::make_shared<View>(Rect(0, 0, 320, 480));
    v->setBackgroundColor(platform::Color(0.1, 0.1, 0.12));
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto title = std::make_shared<Label>(Rect(16, 12, 288, 32));
    title->setText("Headphones");
    title->setFont(Font::boldSystemFont(22));
    title->setTextColor(platform::Color::whiteColor());
    title->setBackgroundColor(platform::Color(0, 0, 0, 0));
    title->setTextAlignment(TextAlignment::Center);
    title->setAutoresizingMask(FlexibleWidth);
    v->addSubview(title);
    statusIcon = std::make_shared<ImageView>(Rect(128, 52, 64, 64));
    statusIcon->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    v->addSubview(statusIcon);
    // At full size the message ends at 360, Cancel spans 370 to 414 and the slider added in
    // viewDidLoad() spans 424 to 468. Only the message has a flexible height, so it absorbs any
    // loss of room.
    errorLabel = std::make_shared<Label>(Rect(16, 124, 288, 236));
    errorLabel->setNumberOfLines(0);
    errorLabel->setFont(Font::systemFont(16));
    errorLabel->setTextColor(platform::Color(0.9, 0.9, 0.9));
    errorLabel->setBackgroundColor(platform::Color(0, 0, 0, 0));
    errorLabel->setTextAlignment(TextAlignment::Center);
    errorLabel->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    v->addSubview(errorLabel);
    cancelButton = std::make_shared<Button>(Rect(16, 370, 288, 44));
    cancelButton->setTitle("Cancel");
    cancelButton->setTitleColor(platform::Color(0.1, 0.1, 0.1));
    cancelButton->setBackgroundColor(platform::Color(0.9, 0.9, 0.9));
    cancelButton->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    cancelButton->addHandler([this](Control*, Event*) { cancel(); }, TouchUpInside);
    v->addSubview(cancelButton);
    setView(v);
}

void HeadphonesModeController::viewDidLoad() {
    // Below Cancel, at the bottom of the view whatever height it was given.
    const Rect b = view()->bounds();
    // With bounds of 320 x 480 this gives x 36, y 424 and width 246.
    volumeSlider = std::make_shared<VolumeSlider>(Rect(36, b.height() - 56, b.width() - 74, 44));
    volumeSlider->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    view()->addSubview(volumeSlider);
    if (!ended_ && !connectionThread_.isRunning()) {
        connectionThread_.setCatchesExceptionsPerSlice(true);
        connectionThread_.start("heaphone input connection thread");
    }
}

bool HeadphonesModeController::cancelKey() {
    cancel();
    return true;
}

void HeadphonesModeController::viewWillAppear(bool) { setErrorText(""); }

void HeadphonesModeController::viewDidAppear(bool) {
    if (!startServer()) turnRed();
}

void HeadphonesModeController::viewWillDisappear(bool) {
    stopServer();
    {
        std::lock_guard lock(connectionLock_);
        earphoneConnection_.reset();
    }
    if (delegate_) delegate_->headphonesModeClosed(this);
}

// Answers true only if the server started and its service is running. It starts the thread itself
// when needed, so it does not depend on viewDidLoad() having done so.
bool HeadphonesModeController::startServer() {
    if (ended_) return false;
    if (!connectionThread_.isRunning()) {
        connectionThread_.setCatchesExceptionsPerSlice(true);
        connectionThread_.start("heaphone input connection thread");
    }
    bool running = false;
    // Must wait: the block writes to the local variable that is returned below.
    connectionThread_.perform([&] { running = connectionServer_.start() && connectionServer_.serviceRunning(); }, true);
    return running;
}

void HeadphonesModeController::stopServer() {
    // Queued without waiting, so leaving the screen is not held up by the server closing its
    // connection.
    if (connectionThread_.isRunning()) connectionThread_.perform([this] { connectionServer_.stop(); }, false);
    turnGray();
}

void HeadphonesModeController::restartServerAsync(bool async) {
    if (!connectionThread_.isRunning()) return;
    connectionThread_.perform([this] {
        if (!connectionServer_.restart())
            onMain([](HeadphonesModeController& s) { s.turnRed(); });
    }, !async);
}

void HeadphonesModeController::shutDownWithError(const NetError* error) {
    setErrorText(error ? error->description : "");
    turnBlue();
    stopServer();
    cancel();
}

void HeadphonesModeController::cancel() {
    // Only asks the delegate; nothing is stopped here. When the screen then goes away,
    // viewWillDisappear() stops the server.
    if (delegate_) delegate_->headphonesModeCanceled(this);
}

void HeadphonesModeController::turnToColor(int32_t color) {
    // Repeating the current colour does nothing, and a number outside 0 to 3 is refused before it
    // can index the icon table.
    if (color == color_ || color < 0 || color >= 4) return;
    color_ = color;
    if (statusIcon) {
        // Gray clears the image instead of looking up a name.
        statusIcon->setImage(color == kGray ? nullptr : Image::imageNamed(kIconNames[color]));
        statusIcon->setNeedsDisplay();
    }
}

// --- Server and connection reports (connection thread) ---------------------------------------

void HeadphonesModeController::earphoneConnectionServer(EarphoneConnectionServer*, const ServiceRecord&) {
    onMain([](HeadphonesModeController& s) {
        s.setErrorText(waitingText());
        s.turnGray();
    });
}

void HeadphonesModeController::earphoneConnectionServerDidNotPublish(EarphoneConnectionServer*, const NetError& error) {
    std::string text = std::string(kNotAnnouncedText) + error.description;
    onMain([text](HeadphonesModeController& s) {
        s.setErrorText(text);
        s.turnRed();
    });
}

void HeadphonesModeController::earphoneConnectionServer(EarphoneConnectionServer*,
                                                        std::shared_ptr<EarphoneInputConnection> c) {
    lastDisconnectionInitiatedByMixer_ = false;
    // Set on the thread that delivers the connection's events, so no event can slip in before the
    // delegate is in place.
    c->setDelegate(this);
    {
        std::lock_guard lock(connectionLock_);
        earphoneConnection_ = c;
    }
    onMain([](HeadphonesModeController& s) {
        s.setErrorText("");
        s.turnGreen();
    });
}

void HeadphonesModeController::earphoneInputConnectionActive(EarphoneInputConnection*) {
    onMain([](HeadphonesModeController& s) {
        s.turnGreen();
        s.setErrorText("");
    });
}

void HeadphonesModeController::earphoneInputConnectionConnectionTrouble(EarphoneInputConnection*, const NetError* e) {
    std::string text = e ? e->description : "";
    onMain([text](HeadphonesModeController& s) {
        s.setErrorText(text);
        // Troubles in a row keep the colour from before the first; the last one ends the blue.
        if (!s.troubleActive_) s.colorBeforeTrouble_ = s.color_;
        s.troubleActive_ = true;
        // Each trouble makes earlier timers stale. With two troubles in quick succession the
        // serials are 1 and 2: the first timer finds 2 and returns, and the second restores the
        // colour kTroubleSeconds after the second trouble.
        uint64_t serial = ++s.troubleSerial_;
        s.turnBlue();
        // Weak, so a pending timer does not keep a closed screen alive.
        std::weak_ptr<HeadphonesModeController> weak =
            std::static_pointer_cast<HeadphonesModeController>(s.shared_from_this());
        RunLoop::main().performAfter(kTroubleSeconds, nullptr, [weak, serial] {
            auto self = weak.lock();
            if (!self || self->troubleSerial_ != serial) return;
            self->troubleActive_ = false;
            self->turnToColor(self->colorBeforeTrouble_);
        });
    });
}

void HeadphonesModeController::earphoneInputConnectionDidClose(EarphoneInputConnection* c, const NetError* e) {
    if (!e) {
        onMain([](HeadphonesModeController& s) { s.turnGray(); });
        return;
    }
    std::string text = e->description;
    {
        std::lock_guard lock(connectionLock_);
        // Compared by pointer, so a late report from an old connection does not drop a newer one.
        if (earphoneConnection_.get() == c) earphoneConnection_.reset();
    }
    onMain([text](HeadphonesModeController& s) {
        s.setErrorText(text);
        s.turnRed();
        // Going through the main thread lets this callback return before the server is restarted,
        // and a screen already gone restarts nothing.
        s.restartServerAsync(true);
    });
}

void HeadphonesModeController::earphoneInputConnectionClosedByMixer(EarphoneInputConnection*, const NetError* e) {
    lastDisconnectionInitiatedByMixer_ = true;
    // The error is copied because the main-thread block runs later, when the caller's pointer may
    // no longer be valid.
    std::optional<NetError> error = e ? std::optional<NetError>(*e) : std::nullopt;
    onMain([error](HeadphonesModeController& s) { s.shutDownWithError(error ? &*error : nullptr); });
}
