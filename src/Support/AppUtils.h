// The application's Utils object (the delegate's), or a process-wide stand-in when no delegate is
// installed (screens made on their own in tests and benchmarks). Main thread.
//
// It lives here, below every screen layer, so that each of them reaches the one object; the
// application shell, which links after them, tells it where the delegate's object is.
#pragma once

class Utils;

Utils& appUtils();

// Where appUtils() finds the application's object: a function that answers it, or null while
// there is none. The shell installs it with its delegate; nullptr takes it away.
using AppUtilsSource = Utils* (*)();
void setAppUtilsSource(AppUtilsSource source);
