// Mix recordings that a run ended without closing (killed, or the machine lost power): the
// recording's header still gives the sizes of its last patch, or the run ended before any audio
// and left the header alone.
#pragma once

#include <cstddef>

// At start-up, once this process holds the documents folder: each recording so left in the
// documents folder (the recordings' folder) is repaired, its header's sizes set to the whole
// frames it holds, or removed when it holds no audio; each is said in the log. Only files named
// as the application names its recordings ("<product>.mix.<date>.wav"), written in its format and
// no longer being written; anything else is left as it is. Answers how many it repaired or removed.
size_t repairMixRecordingsLeftByEndedRuns();
