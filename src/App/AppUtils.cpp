/*
 * Asks for the delegate on each call, so one installed later takes over.
 */
#include "App/AppUtils.h"

#include "App/QuorvaneAppDelegate.h"
#include "Support/Utils.h"

Utils& appUtils() {
    static Utils fallback;
    auto* d = QuorvaneAppDelegate::appDelegate();
    return d && d->utils() ? *d->utils() : fallback;
}
