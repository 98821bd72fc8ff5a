// PartyGuestRun: the application joined to a party as a guest, without a window: it finds the
// first party on the network, joins it under a nickname, sends every song of the music library
// one at a time, then shows the DJ's playlist. It prints one line per event of the link, so a
// script (or a test) can follow it:
//   party: found "NAME" at http://A:P
//   party: DJ takes songs: yes (scale 2, loudness image {320, 45})
//   song added: "TITLE - ARTIST"   song started / song updated / song done / song failed (type N): TEXT
//   queue done: N of M songs sent
//   playlist: N songs / One song
//   playlist item: "TITLE" - ARTIST | Added by NAME | 1 request
//   alert: TITLE: MESSAGE
// Main thread; serves the main run loop until the queue and the playlist are done, the time is
// up or stop is set. Every request to the DJ has a deadline (a DJ that trickles its answers is
// given up on), and once stop is set the run ends within a few seconds, requests under way
// cancelled.
#pragma once

#include <csignal>
#include <string>

struct PartyGuestOptions {
    std::string nickname;
    double seconds = -1;              // < 0: no limit
    double searchTimeoutSec = 30.0;   // no party found by then: exit 1
};

// Answers the process's exit status: 0 when every song reached the DJ and its playlist was read,
// 1 otherwise.
int runPartyGuest(const PartyGuestOptions& options, volatile std::sig_atomic_t& stop);
