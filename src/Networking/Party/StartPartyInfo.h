// The DJ's party screens: the introduction (PartyIntro), the party screen (StartPartyInfo), where
// the DJ names the party and starts or stops taking songs, and the navigation container that holds
// them (StartPartyNavController).
//
// The party screen owns the one party server of the process in class-level state, so a party goes
// on when the screens close and the rest of the application asks partyServerStarted(). A start
// with the same name starts the same server again (on a new free port); a new name makes a new
// server and stores the name in the settings.
//
// Main thread only (the server itself serves on its own threads).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Networking/Party/PartyServerNetService.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class StartPartyInfo;
using StartPartyInfoPtr = std::shared_ptr<StartPartyInfo>;

class StartPartyInfo : public platform::ViewController {
public:
    static constexpr const char* kStartedText = "WiFi Party Started";
    static constexpr const char* kStoppedText = "WiFi Party Stopped";
    static constexpr const char* kStopTitle = "Stop accepting songs";
    static constexpr const char* kStartTitle = "Start accepting songs";
    static constexpr const char* kNoWiFiTitle = "Cannot start party";
    static std::string noWiFiMessage();
    static constexpr const char* kNoNameTitle = "Missing Party Name";
    static constexpr const char* kNoNameMessage = "Please enter the Party's name and try again";
    // The status of a party that the service directory could not announce: this, then the reason.
    static constexpr const char* kNotAnnouncedText =
        "The party could not be announced on the network, so guests cannot find it. It is stopped. ";

    // --- The process's party ---------------------------------------------------------------------
    static bool partyServerInitialized();
    static bool partyServerStarted();
    static PartyServerNetServicePtr partyServer();
    // Starts the party under the name: the existing server when the name is the same, else a new
    // one (the name is stored in the settings). false with the reason in *error when it cannot
    // listen. No checks of the name or the network: the screen makes those.
    static bool startPartyNamed(const std::string& name, std::string* error);
    static void stopParty();
    // Stops the party and lets the server go with its threads (the application's end).
    static void releasePartyServer();
    // Adjusts each new server before it starts (the listening address of tests and of the
    // application's option).
    static void setServerConfigurator(std::function<void(PartyServerNetService&)> configure);
    // A party started from the screen is for guests to find: when its server reports that it
    // could not be published, the party is stopped and the reason kept for the screen. Main thread.
    static void stopWhenNotAnnounced(const PartyServerNetServicePtr& server);
    // Why the screen's last party was stopped unannounced; "" once a party starts or is stopped
    // by the DJ. Main thread.
    static std::string notAnnouncedReason();

    // --- The screen ------------------------------------------------------------------------------
    static StartPartyInfoPtr initWithNibName(const std::string& nibName = "StartPartyInfo");
    explicit StartPartyInfo(const std::string& nibName);
    ~StartPartyInfo() override;
    std::string className() const override { return "StartPartyInfo"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;

    void onButtonTapped();
    void onStartParty();
    void onStopParty();
    void configureButton();
    void resignResponder();

    const std::shared_ptr<platform::TextField>& partyName() const { return partyName_; }
    const std::shared_ptr<platform::Button>& button() const { return button_; }
    const std::shared_ptr<platform::Label>& status() const { return status_; }

private:
    std::shared_ptr<platform::TextField> partyName_;
    std::shared_ptr<platform::Button> button_;
    std::shared_ptr<platform::Label> status_;
    std::shared_ptr<platform::Label> mainTitle_, mainDescription_;
    platform::Rect statusFrame_;  // as laid out: the two states' one line
};

class PartyIntro : public platform::ViewController {
public:
    static std::shared_ptr<PartyIntro> initWithNibName(const std::string& nibName = "PartyIntro");
    explicit PartyIntro(const std::string& nibName);
    std::string className() const override { return "PartyIntro"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void startParty();
    void onMoreInfoTapped();
    // The page "More info" opens.
    static std::string moreInfoUrl();
};

class StartPartyNavController : public platform::NavigationController, public platform::NavigationControllerDelegate {
public:
    // The container with the introduction as its root.
    static std::shared_ptr<StartPartyNavController> initWithIntro();
    explicit StartPartyNavController(const platform::ViewControllerPtr& root);
    ~StartPartyNavController() override;
    std::string className() const override { return "StartPartyNavController"; }
    void viewDidLoad() override;

    void onGetStartedPressed();
    void onCloseButtonTapped();
    void willShowViewController(platform::NavigationController& nav, platform::ViewController& vc, bool animated) override;
    const StartPartyInfoPtr& startPartyInfo() const { return startPartyInfo_; }

private:
    StartPartyInfoPtr startPartyInfo_;
};
