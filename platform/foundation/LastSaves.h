// When the process must end at once, away from main()'s own end: a library it needs is missing at
// its first use, an exception nobody caught, a main thread that does not come back to end the run.
// The application installs what it still saves then (the recording's last frames and header, the
// settings, the library); the process makes those saves and ends without the static destruction
// that its engine threads (mixer, render, timers, servers) would otherwise run into.
//
// The saves run on a thread of their own and are waited for at most kLastSavesPatienceSec: the
// thread that ends the process may hold what they need (a lock, a half-made table), and the end
// must come all the same.
#pragma once

#include <functional>

namespace platform {

constexpr double kLastSavesPatienceSec = 5.0;

// Installs (nullptr: removes) the application's last saves. Any thread. They run at most once, on
// a thread of their own: they hold shared ownership of what they save, never references to a
// caller's locals, and they are removed before what they save ends in order.
void setLastSaves(std::function<void()> saves);

// Makes the last saves (waited for at most kLastSavesPatienceSec), flushes the standard streams
// and ends the process with `code` (_Exit). Any thread; a thread that comes while another is
// ending waits for that end.
[[noreturn]] void endAfterLastSaves(int code);
// The same, ending with abort() (an exception nobody caught keeps its core dump and its signal).
[[noreturn]] void abortAfterLastSaves();

}  // namespace platform
