// Libraries loaded when first needed rather than with the program (the audio decoders, libcurl,
// SDL2): opened by their interface names and kept for the process's life; their functions are
// looked up by name into each user's own table.
#pragma once

#include <string>
#include <vector>

namespace platform {

class LoadedLibraries {
public:
    // Opens each named library in turn; error() says why one could not be opened ("" when all were).
    explicit LoadedLibraries(const std::vector<std::string>& names);
    const std::string& error() const { return error_; }
    // A function of the first library that has it (a library's handle also finds the functions of
    // the libraries it depends on); nullptr when none has it.
    void* find(const char* symbol) const;

private:
    std::vector<void*> handles_;
    std::string error_;
};

// For a library the program cannot go on without: says which and why, and ends the program with
// status 1 after its last saves (LastSaves.h).
[[noreturn]] void endForMissingLibrary(const char* library, const std::string& why);

}  // namespace platform
