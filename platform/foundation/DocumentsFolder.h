// The documents folder belongs to one process at a time.
//
// Two processes on one folder would both import the same files and both save the library, each
// overwriting the other's changes and orphaning the other's track copies. claimDocumentsFolder()
// is therefore the first thing a run does, before anything is written there: it prepares the
// folder and takes an exclusive flock() on the lock file ".quorvane.lock" inside it, which then
// holds this process's pid. The lock is held until the process ends (the kernel drops it even
// after SIGKILL, so a stale lock file never blocks a later start).
//
// Preparation: a missing folder is created 0700 (with its missing parents); an existing folder
// is used with its mode unchanged; anything else at the path (a regular file, a dangling link)
// is refused. Once claimed, the folder is never made again (paths::documentsFolder()): a folder
// the user removes while the process runs stays removed, and documentsFolderGone() says so.
//
// Main thread, once per process.
#pragma once

#include <string>

namespace platform {

constexpr const char* kDocumentsLockFileName = ".quorvane.lock";

// Answers true when this process now holds the documents folder (paths::documentsFolder()), or
// when the folder cannot be written to at all (then no process can change it; a warning says
// that nothing will be saved).
// Otherwise *error says why, in a sentence for the user, and nothing has been changed: another
// process holds the folder ("... is in use by process 1234"), the path is not a folder, or the
// folder cannot be created.
bool claimDocumentsFolder(std::string* error);

// True once the folder this process claimed is no longer at its path: removed (with whatever
// is in it) or replaced by another folder while the process ran. Nothing is then saved there
// (settings, library): a library written into a folder made anew would list tracks whose audio
// went with the old one. False while it is in place, and when no folder was claimed.
bool documentsFolderGone();

}  // namespace platform
