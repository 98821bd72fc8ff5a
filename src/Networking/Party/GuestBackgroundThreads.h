// The party guest's background requests (server information, playlists, votes, automatic song
// picks) each run on a thread of their own, since each blocks for up to 10 s without data (and
// platform::kDocumentDeadlineSec in all). The threads are kept here and joined when the guest's
// screens go or the process ends, so nothing is left running. A thread never owns the object
// that started it: it hands its result to the main thread, where that object may be gone.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// Runs work on a new background thread with that name. Any thread.
void runGuestBackgroundThread(const std::string& name, std::function<void()> work);
// Waits for every guest background thread that has been started so far. Not on such a thread.
void joinGuestBackgroundThreads();
// The end of the guest (Ctrl-C, the window closing): the requests under way are cancelled (they
// fail within about a second, and nothing waits on their outcome any more) and every thread is
// joined; requests started afterwards run as usual. Not on such a thread.
void endGuestBackgroundThreads();
// Set while endGuestBackgroundThreads() cancels: the background requests hand it to their
// fetches (XmlFile::initWithUrlString).
const std::atomic<bool>& guestBackgroundRequestsCancelled();
