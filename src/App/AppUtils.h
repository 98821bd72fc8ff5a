// The application's Utils object (the delegate's), or a process-wide stand-in when no delegate is
// installed (screens made on their own in tests and benchmarks). Main thread.
#pragma once

class Utils;

Utils& appUtils();
