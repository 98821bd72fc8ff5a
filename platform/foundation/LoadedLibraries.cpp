#include "platform/foundation/LoadedLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/LastSaves.h"

namespace platform {

LoadedLibraries::LoadedLibraries(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error_ = why ? why : name;
            return;
        }
        handles_.push_back(handle);
    }
}

void* LoadedLibraries::find(const char* symbol) const {
    for (void* handle : handles_)
        if (void* address = dlsym(handle, symbol)) return address;
    return nullptr;
}

void endForMissingLibrary(const char* library, const std::string& why) {
    std::fprintf(stderr, "quorvane: %s could not be loaded: %s\n", library, why.c_str());
    // The first use may come while the engine runs and a mix is recorded (a party started, a
    // download): what the application saves at such an end is saved first.
    endAfterLastSaves(1);
}

}  // namespace platform
