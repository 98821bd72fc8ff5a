#include "App/UncaughtExceptionHandler.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Library/LibraryServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

using platform::Value;

UncaughtExceptionHandler::UncaughtExceptionHandler(bool showUIAlert) : showUIAlert_(showUIAlert) {}

std::vector<std::string> UncaughtExceptionHandler::backtrace() {
    void* frames[128];
    int count = ::backtrace(frames, 128);
    std::vector<std::string> out;
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return out;
    for (int i = 3; i < count && i <= 10; ++i) out.push_back(symbols[i]);
    std::free(symbols);
    return out;
}

namespace {
// The raises noted on this thread, the latest at `next - 1`: plain data, so that the hook neither
// allocates nor takes a lock while an exception is being raised.
constexpr int kNotedRaises = 4;
constexpr int kHookFrames = 4;  // at most: noteThrowSite, the hook, and a sanitizer's backtrace and raise
constexpr int kRaiseFrames = 8;
struct NotedRaise {
    const void* object;
    void* frames[kHookFrames + kRaiseFrames];
    int first;  // the raiser's frame
    int count;
};
thread_local NotedRaise tNoted[kNotedRaises];
thread_local unsigned tNextNoted;

// The thrown object of an exception (the address the hook was given), when it is a standard
// exception; null otherwise.
const void* thrownObject(const std::exception_ptr& exception) {
    if (!exception) return nullptr;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return dynamic_cast<const void*>(&e);
    } catch (...) {
    }
    return nullptr;
}

// The addresses as one text, one per line.
std::string addressesText(const Value& userInfo) {
    std::string text;
    if (const Value* a = userInfo.get(UncaughtExceptionHandler::kAddressesKey)) {
        if (const auto* list = a->asArray()) {
            for (const auto& e : *list) text += (text.empty() ? "" : "\n") + e.stringOr(e.describe());
        } else {
            text = a->stringOr(a->describe());
        }
    }
    return text;
}
}  // namespace

void UncaughtExceptionHandler::noteThrowSite(const void* exceptionObject, const void* raiserReturn) {
    NotedRaise& raise = tNoted[tNextNoted++ % kNotedRaises];
    raise.object = exceptionObject;
    raise.count = ::backtrace(raise.frames, kHookFrames + kRaiseFrames);
    // The frames above the raiser's are the noting's own (how many depends on what watches).
    raise.first = 0;
    while (raise.first < raise.count && raise.frames[raise.first] != raiserReturn) ++raise.first;
    if (raise.first == raise.count) raise.count = 0;  // not found: no site to tell
}

std::vector<std::string> UncaughtExceptionHandler::callStackSymbols(const std::exception_ptr& exception) {
    const void* object = thrownObject(exception);
    // The latest raise of that object; of any object when it is not a standard exception.
    const NotedRaise* found = nullptr;
    for (unsigned back = 1; back <= kNotedRaises && back <= tNextNoted && !found; ++back) {
        const NotedRaise& raise = tNoted[(tNextNoted - back) % kNotedRaises];
        if (!object || raise.object == object) found = &raise;
    }
    std::vector<std::string> out;
    if (!found || found->count == 0) return out;
    void* frames[kRaiseFrames];
    const int count = std::min(found->count - found->first, kRaiseFrames);
    std::copy(found->frames + found->first, found->frames + found->first + count, frames);
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        if (symbols) {
            out.push_back(symbols[i]);
        } else {
            char address[32];
            std::snprintf(address, sizeof address, "%p", frames[i]);
            out.push_back(address);
        }
    }
    std::free(symbols);
    return out;
}

std::string UncaughtExceptionHandler::callStackText(const std::vector<std::string>& frames) {
    std::string text;
    for (const std::string& frame : frames) text += (text.empty() ? "" : " | ") + frame;
    return text.empty() ? "(not available)" : text;
}

void UncaughtExceptionHandler::logUncaughtException() {
    std::exception_ptr exception = std::current_exception();
    std::string what = "unknown exception";
    if (exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    std::vector<std::string> frames = callStackSymbols(exception);
    if (frames.empty()) frames = backtrace();
    QV_ERROR("Uncaught Exception: %s. call stack: %s", what.c_str(), callStackText(frames).c_str());
}

void UncaughtExceptionHandler::handleException(const UncaughtException& exception) {
    validateAndSaveCriticalApplicationData();
    std::string addresses = addressesText(exception.userInfo);
    Value parameters = Value::dict();
    parameters.set("message", "call stack: " + addresses);
    LibraryServices::shared().logEvent("Uncaught Exception", parameters);

    if (showUIAlert_) {
        alert_ = std::make_shared<platform::AlertView>(
            "Unhandled exception",
            "You can try to continue but the application may be unstable.\n\nDebug details follow:\n" + exception.reason +
                "\n" + addresses,
            this, "Quit", std::vector<std::string>{"Continue"});
        alert_->show();
        // Served until Quit; Continue only closes the alert.
        while (!dismissed_) platform::RunLoop::current().runOnce(0.001);
        alert_.reset();
    }
    if (ending_)
        ending_(exception);
    else
        endThroughException(exception);
}

void UncaughtExceptionHandler::alertViewClickedButtonAtIndex(platform::AlertView&, int index) {
    if (index == 0) dismissed_ = true;
}

void UncaughtExceptionHandler::endThroughException(const UncaughtException& exception) {
    std::set_terminate([] { std::abort(); });
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE}) std::signal(sig, SIG_DFL);
    if (exception.name == kSignalExceptionName) {
        const Value* number = exception.userInfo.get(kSignalKey);
        ::kill(::getpid(), int(number ? number->intOr(SIGABRT) : SIGABRT));
        return;
    }
    if (exception.exception) std::rethrow_exception(exception.exception);
    std::abort();  // nothing to raise again: end as an uncaught exception would
}
