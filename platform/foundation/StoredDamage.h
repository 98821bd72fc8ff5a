// A stored file that is damaged (one the user's data lives in: the library, the settings, the
// video store) is kept aside as it was before anything is written over it, and the damage is
// said: in the log, line by line, and to the user in one note on the first screen. The readers
// of those files say it in the same words, made here.
#pragma once

#include <string>
#include <vector>

namespace platform::storeddamage {

// Keeps a byte-equal copy of the file at path aside (files::keepCopyAside) before what could be
// read of it is saved, and logs where, or that it could not be, when it is then not to be saved
// over. label names the file in the log. Answers the copy's path, or "".
std::string keepCopyAside(const std::string& path, const std::string& label);

// The first of the problems, and how many more the log names: "<first> (and 2 more; the log names
// them all)".
std::string firstOfProblems(const std::vector<std::string>& problems);

// The note for a file read in part: "<fileName> could not be read whole: <first problem>...", then
// where the file as it was is kept (kept, "" when it could not be) and that what could be read is
// in the store, or that the file is left as it was.
std::string readInPart(const std::string& fileName, const std::vector<std::string>& problems, const std::string& kept,
                       const std::string& store);

// The note for a file that could not be read at all and was moved aside (aside, "" when it could
// not be): "<label> cannot be read (<error>). It is kept as <name>; <outcome>."
std::string unreadable(const std::string& label, const std::string& error, const std::string& aside,
                       const std::string& outcome);

}  // namespace platform::storeddamage
