// UncaughtExceptionHandler: a crash-report alert for an exception nobody caught. It reports the
// exception to the analytics client, optionally shows "Unhandled exception" with Quit and
// Continue (serving the run loop until Quit), and then lets the exception end the process the
// way it would have without it: the terminate handler and the default handling of the fatal
// signals are restored, and the exception is raised again (or its signal sent). The application
// never makes one: main installs its own handler.
//
// Main thread (it shows an alert and serves the current run loop).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Alert.h"

// An exception as the handler sees it: its name, reason and user info (the return addresses under
// kAddressesKey; for a signal, the name kSignalExceptionName and the signal number under kSignalKey),
// and the exception itself, raised again at the end.
struct UncaughtException {
    std::string name;
    std::string reason;
    platform::Value userInfo = platform::Value::dict();
    std::exception_ptr exception;
};

class UncaughtExceptionHandler : public platform::Object, public platform::AlertViewDelegate {
public:
    static constexpr const char* kSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
    static constexpr const char* kSignalKey = "UncaughtExceptionHandlerSignalKey";
    static constexpr const char* kAddressesKey = "UncaughtExceptionHandlerAddressesKey";

    explicit UncaughtExceptionHandler(bool showUIAlert);  // initWithUIAlert:
    std::string className() const override { return "UncaughtExceptionHandler"; }

    // The symbols of the current thread's return addresses 3 to 10 (up to 128 are taken): the
    // frames of the code that raised, without the handler's own.
    static std::vector<std::string> backtrace();

    // Where an exception was raised. C++ exceptions carry no call stack, and by the time one is
    // caught its raiser's frames are gone: the application's throw hook (app/ThrowSites.cpp)
    // calls noteThrowSite for every exception as it is raised, on the raising thread, which keeps
    // the return addresses of the last few raises of that thread (no allocation, no lock).
    // raiserReturn: the hook's return address, in the raiser, where the noted frames begin.
    static void noteThrowSite(const void* exceptionObject, const void* raiserReturn);
    // The symbols of the return addresses where the exception was raised on this thread, up to 8
    // from the raiser on (addresses with the binary's offset where it exports no names); empty
    // when no raise of it was noted here (no hook, another thread, or forgotten among later ones).
    static std::vector<std::string> callStackSymbols(const std::exception_ptr& exception);
    // Frames on one line, for a log: "frame | frame | ...", or "(not available)" for none.
    static std::string callStackText(const std::vector<std::string>& frames);
    // For the process's terminate handler: logs the exception being handled, with where it was
    // raised ("Uncaught Exception: <what>. call stack: ..."); the raiser's frames are still on
    // the stack there, and are taken from it when no raise was noted.
    static void logUncaughtException();

    // Reports, asks when showUIAlert, then ends the process through the exception (see above).
    void handleException(const UncaughtException& exception);
    // Saves nothing: the application saves at its own exit paths.
    void validateAndSaveCriticalApplicationData() {}

    bool dismissed() const { return dismissed_; }
    bool showUIAlert() const { return showUIAlert_; }
    const std::shared_ptr<platform::AlertView>& alert() const { return alert_; }

    // Tests: what ends the process after the report (by default the exception raised again or its
    // signal sent, with the default handlers back).
    void setEnding(std::function<void(const UncaughtException&)> ending) { ending_ = std::move(ending); }
    static void endThroughException(const UncaughtException& exception);

    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

private:
    bool dismissed_ = false;
    bool showUIAlert_ = false;
    std::shared_ptr<platform::AlertView> alert_;
    std::function<void(const UncaughtException&)> ending_;
};
