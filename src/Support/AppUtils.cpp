/*
 * Holds one replaceable function pointer and asks it for the Utils object anew on each call.
 */
#include "Support/AppUtils.h"

#include <atomic>

#include "Support/Utils.h"

namespace {
std::atomic<AppUtilsSource> gSource{nullptr};
}  // namespace

void setAppUtilsSource(AppUtilsSource source) { gSource.store(source, std::memory_order_release); }

Utils& appUtils() {
    // Constructed on the first call, even when a source is installed and answers.
    static Utils fallback;
    AppUtilsSource source = gSource.load(std::memory_order_acquire);
    Utils* u = source ? source() : nullptr;
    return u ? *u : fallback;
}
