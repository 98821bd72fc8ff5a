// ShellScreens: how the shell makes the screens that other parts of the application own. Each
// entry is a factory of the real screen; tests may put their own in its place.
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
    Factory playlists;      // iPhone playlists tab
    Factory surfaceMixer;   // iPhone two-turntable surface mixer
    Factory landscapeMixer; // iPhone landscape mixer
    Factory importer;       // song import
    Factory party;          // party hosting and joining
    Factory partyGuest;     // joining a party as a guest and sending songs
    Factory effectsPack;    // effects-pack download
};

// The process's factories.
ShellScreens& shellScreens();
// Registers the shell's classes with the layout registry.
void registerShellClasses();
