#include "App/UncaughtExceptionHandler.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "Library/LibraryServices.h"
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
