/*
 * Connects the library's questions and the deck settings to the mixer and the decks. Audibility is
 * looked up in the mixer at each question, and an alert's answer travels back through clickButton.
 * The settings hooks change the Channel class as a whole, then log the outcome.
 */
#include "App/AppWiring.h"

#include <memory>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/DeckScratching.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/ConfirmChannelPlayingAlert.h"
#include "Library/LibraryServices.h"
#include "Support/UserData.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Alert.h"

namespace {

class ApplicationLibraryServices : public LibraryServices {
public:
    explicit ApplicationLibraryServices(bool withAlerts) : withAlerts_(withAlerts) {}

    bool isChannelAudible(int channel) override {
        MusicMixer* mixer = AppServices::appDelegate().getMusicMixer();
        // A mixer that is missing or not yet initialized counts as silent.
        return mixer && mixer->initialized() && mixer->isChannelAudible(channel);
    }

    void presentAlert(const std::shared_ptr<ConfirmChannelPlayingAlert>& alert) override {
        if (!withAlerts_) {
            LibraryServices::presentAlert(alert);
            return;
        }
        std::vector<std::string> others = alert->otherButtonTitles();
        auto view = std::make_shared<platform::AlertView>(alert->title(), alert->message(), nullptr,
                                                          alert->cancelButtonTitle(), others);
        // The toolkit's cancel button is index 0 and the others follow, as the question counts them.
        view->handler = [alert](int index) { alert->clickButton(index); };
        view->show();
    }

private:
    bool withAlerts_;
};

}  // namespace

// Values are read back from the decks rather than passed in, so the line shows what took effect.
void logDeckSettings(const char* when) {
    QV_LOG("decks %s: time-stretching %s, scratch spring-back %.2f s", when, Channel::timeStretchDisabled() ? "off" : "on",
           DeckScratching::scratchSpringBackUnitPeriod());
}

void installApplicationLibraryServices(bool withAlerts) {
    LibraryServices::setShared(std::make_shared<ApplicationLibraryServices>(withAlerts));
}

void installEngineSettingsHooks() {
    // Starts from the hooks already installed and replaces two of them, so the others survive the
    // write-back.
    UserDataLibraryHooks hooks = UserData::libraryHooks();
    hooks.setTimeStretchDisabled = [](bool disabled) {
        Channel::setTimeStretchDisabled(disabled);
        logDeckSettings("changed");
    };
    hooks.setScratchSpringBackUnitPeriod = [](double seconds) {
        Channel::setScratchSpringBackUnitPeriod(seconds);
        logDeckSettings("changed");
    };
    UserData::setLibraryHooks(std::move(hooks));
}
