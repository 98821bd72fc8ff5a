// ShellScreens: how the shell makes the screens that other parts of the application own. Each
// entry is a factory; until the screen's own implementation exists the default makes a small
// stand-in (StandInScreen) that says what the screen will be. A later screen replaces its entry
// here (or registers its class under the same name for layout files), nothing else.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"

#include "platform/ui/ViewController.h"

struct ShellScreens {
    using Factory = std::function<platform::ViewControllerPtr()>;
    Factory proDJ;          // iPad pro DJ mixer screen
    Factory autoDJ;         // iPad Auto DJ screen (the music player)
    Factory musicLibrary;   // iPad media library
    Factory downloads;      // the downloads list
    Factory settings;       // settings screen (iPad popover, iPhone tab)
    Factory samples;        // samples list
    Factory videoLibrary;   // music-video library
    Factory headphones;     // remote-headphones mode
    Factory playlists;      // iPhone playlists tab
    Factory surfaceMixer;   // iPhone two-turntable surface mixer
    Factory landscapeMixer; // iPhone landscape mixer
    Factory importer;       // song import
    Factory party;          // party hosting and joining
    Factory partyGuest;     // joining a party as a guest and sending songs
    Factory effectsPack;    // effects-pack download
};

// A stand-in screen that names a screen and says what it will do (tests use it in place of screens
// that reach the network).
platform::ViewControllerPtr makeStandInScreen(const std::string& name, const std::string& what, platform::Color background);

// The process's factories, the stand-ins until replaced.
ShellScreens& shellScreens();
// Registers the shell's classes (and the stand-ins' class names) with the layout registry.
void registerShellClasses();
