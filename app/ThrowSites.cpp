// Every C++ exception this process raises passes here first: its raise is noted with the return
// addresses of the code that raised it (UncaughtExceptionHandler::noteThrowSite), so that the
// logs of an exception that reaches main, or that nobody catches, can say where it came from;
// then the exception goes on to the runtime's own raise (the sanitizer's, when it watches raises
// too, which hands it to the C++ library's).
//
// Linked into the application (and the tests of the noting), where its definition takes the
// place of the C++ library's for every caller. Any thread; it neither allocates nor locks beyond
// what the runtime's raise does.
#include <dlfcn.h>

#include <cstdlib>

#include "App/UncaughtExceptionHandler.h"

namespace {
// The runtime's raise, as the compiler calls it for a throw expression (the type's description is
// passed as a plain pointer here: only handed on).
using RaiseFunction = void (*)(void*, void*, void (*)(void*));

RaiseFunction runtimeRaise() {
    static const RaiseFunction next = reinterpret_cast<RaiseFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    return next;
}
}  // namespace

// Named by its symbol alone: the compiler declares __cxa_throw itself, for throw expressions.
extern "C" [[noreturn]] void raiseNotingItsSite(void* object, void* type, void (*destroy)(void*)) __asm__("__cxa_throw");

extern "C" void raiseNotingItsSite(void* object, void* type, void (*destroy)(void*)) {
    UncaughtExceptionHandler::noteThrowSite(object, __builtin_return_address(0));
    if (RaiseFunction raise = runtimeRaise()) raise(object, type, destroy);
    std::abort();  // no runtime raise to hand it to
}
