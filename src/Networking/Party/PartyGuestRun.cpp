/*
 * Runs a guest's whole visit to a party, one stage after the other: search, join, send the songs,
 * read the playlist. Each stage starts work that reports back through the run loop, then serves
 * that loop in steps of 0.1 seconds until the state it waits for changes or the time is up. The
 * observers write to local variables of the run, so they are removed before it returns. The
 * counters and flags gathered on the way decide the exit status.
 */
#include "Networking/Party/PartyGuestRun.h"

#include <cstdio>
#include <memory>
#include <set>

#include "Library/Playlists.h"
#include "Library/ShareMusicServerInfo.h"
#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PartyServerBrowser.h"
#include "Networking/Party/PlaylistBrowserText.h"
#include "Networking/Party/PlaylistRequest.h"
#include "Networking/Party/SharedSong.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/Alert.h"

namespace {

// Names and titles can come from other machines, so control characters are escaped to keep one
// event on one line. The flush lets a script reading through a pipe see the line at once.
void say(const std::string& line) {
    std::printf("%s\n", platform::escapeControlCharacters(line).c_str());
    std::fflush(stdout);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Collects the playlist answer on the main thread.
class PlaylistOutcome : public PlaylistRequestDelegate {
public:
    // An error ends the request too, so the waiting loop needs to watch only ended; failed tells
    // the two endings apart.
    void playlistRequest(PlaylistRequest&, const std::string& error) override {
        failed = true;
        this->error = error;
        ended = true;
    }
    // Single items are passed over: the whole list is taken once the request has loaded.
    void playlistRequest(PlaylistRequest&, const MediaItemPtr&) override {}
    void playlistRequestLoaded(PlaylistRequest& request) override {
        items = request.receivedMediaItems();
        cutShort = request.cutShort();
        ended = true;
    }
    bool ended = false, failed = false, cutShort = false;
    std::string error;
    std::vector<MediaItemPtr> items;
};

// Prints every alert once as it appears.
void reportAlerts(std::set<const platform::AlertView*>& seen) {
    for (const auto& alert : platform::AlertView::visibleAlerts()) {
        // insert reports false for an alert already in the set, such as one still visible from an
        // earlier pass.
        if (!seen.insert(alert.get()).second) continue;
        say("alert: " + alert->title() + ": " + alert->message());
    }
}

}  // namespace

int runPartyGuest(const PartyGuestOptions& options, volatile std::sig_atomic_t& stop) {
    auto& loop = platform::RunLoop::main();
    auto utils = std::make_shared<Utils>();
    Playlists::installInUserData();
    auto settings = UserData::userData();
    PlaylistsPtr library = Playlists::appPlaylists();
    if (!library) {
        QV_ERROR("the library could not be loaded");
        return 1;
    }
    uint64_t start = platform::hostTime();
    auto elapsed = [start] { return platform::hostTimeToSeconds(int64_t(platform::hostTime() - start)); };
    // A negative limit never runs out, and 0 is up at once. stop is read again on each call, so
    // setting it ends the wait under way at its next step.
    auto timeUp = [&] { return stop || (options.seconds >= 0 && elapsed() >= options.seconds); };
    std::set<const platform::AlertView*> alertsSeen;

    // Find a party.
    auto browser = PartyServerBrowser::init();
    browser->start();
    // The search has its own limit beside the run's: with seconds at 10 and the default search
    // timeout of 30, it gives up after 10.
    while (!timeUp() && browser->services().empty() && !browser->searchError() && elapsed() < options.searchTimeoutSec)
        loop.runOnce(0.1);
    if (browser->services().empty()) {
        browser->stop();
        // Three outcomes are told apart: the search itself failed, it found only services on this
        // machine's addresses, or it found nothing.
        if (browser->searchError()) {
            say("party: cannot search for parties: " + browser->searchError()->description);
        } else if (const auto& own = browser->ownServices(); !own.empty()) {
            // A DJ on this machine listening on its own address (the loopback, by default with the
            // one-machine registry) is this guest's own party as far as addresses tell.
            say("party: no party found: " + quoted(own.front().name) + " at " +
                httpURIAuthority(own.front()).value_or("(no IPv4 address)") +
                " listens on an address of this machine, which a guest takes for its own party and passes over;"
                " start the DJ with --party-address on another loopback address, such as 127.0.0.2");
        } else {
            say("party: no party found");
        }
        return 1;
    }
    // Copied, because the record is used long after the browser has stopped.
    platform::ServiceRecord dj = browser->services().front();
    browser->stop();
    say("party: found " + quoted(dj.name) + " at " + httpURIAuthority(dj).value_or("(no IPv4 address)"));

    auto link = ShareMusicServerInfo::init();
    link->setSharerName(options.nickname);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Only the address matters: it identifies this run as the observer, so the one removeObserver
    // call below drops its registrations together.
    const int token = 0;
    bool infoKnown = false, queueDone = false;
    int sent = 0, failed = 0;
    // Answers "(none)" when the notification carries no value or one that is not a SharedSong, so
    // the event lines can be printed without checking first.
    auto songName = [](const platform::Notification& n) -> std::string {
        const platform::Value* v = n.info("value");
        auto song = v ? std::dynamic_pointer_cast<SharedSong>(v->asObject()) : nullptr;
        return song ? quoted(song->displayName()) : std::string("(none)");
    };
    // The observers are registered before setServer is called, so that an answer arriving early is
    // not missed.
    center.addObserver(&token, "ssServerInfo", link.get(), [&](const platform::Notification&) { infoKnown = true; });
    center.addObserver(&token, "ssAdded", link.get(), [&](const platform::Notification& n) { say("song added: " + songName(n)); });
    // A song whose first try failed is tried again at once: that start is told as a second try,
    // with why the first failed, not as the song's start told twice.
    std::set<const platform::Object*> started;
    center.addObserver(&token, "ssStarted", link.get(), [&](const platform::Notification& n) {
        const platform::Value* v = n.info("value");
        auto song = v ? std::dynamic_pointer_cast<SharedSong>(v->asObject()) : nullptr;
        if (song && !started.insert(song.get()).second)
            say("song started again: " + songName(n) + " (the first try failed: " + song->lastFailure() + ")");
        else
            say("song started: " + songName(n));
    });
    center.addObserver(&token, "ssDone", link.get(), [&](const platform::Notification& n) {
        ++sent;
        say("song done: " + songName(n));
    });
    center.addObserver(&token, "ssFailed", link.get(), [&](const platform::Notification& n) {
        ++failed;
        // Both entries may be missing: the type is then printed as 0 and the text as empty.
        const platform::Value* type = n.info("type");
        const platform::Value* text = n.info("errorMessage");
        say("song failed (type " + std::to_string(type ? type->intOr(0) : 0) + "): " + songName(n) + " " +
            (text ? text->stringOr("") : ""));
        if (link->connectionFailed()) link->showDisconnectionAlert();
    });
    center.addObserver(&token, "ssQDone", link.get(), [&](const platform::Notification&) { queueDone = true; });

    link->setServer(dj);
    while (!timeUp() && !infoKnown) loop.runOnce(0.1);
    int status = 1;
    // infoKnown alone is not taken as success: the link is also asked whether the connection
    // failed.
    if (infoKnown && link->connectionFailed()) {
        say("party: cannot reach the DJ: " + link->lastError());
        link->showDisconnectionAlert();
    } else if (infoKnown) {
        platform::Size size = link->loudnessImageSize();
        char line[200];
        std::snprintf(line, sizeof line, "party: DJ takes songs: %s (scale %g, loudness image {%g, %g})",
                      link->canAcceptSongs() ? "yes" : "no", link->targetScreenScale(), size.width, size.height);
        say(line);
        auto& musicLibrary = platform::media::MediaLibrary::defaultMediaLibrary();
        auto songs = musicLibrary.items();
        // A music folder that is not there is the user's mistake to hear of, not an empty library.
        const bool noFolder = !musicLibrary.isConfigured();
        if (noFolder)
            say("party: the music folder \"" + musicLibrary.musicFolder() +
                "\" does not exist (set QUORVANE_MUSIC_FOLDER or XDG_MUSIC_DIR to a folder of songs)");
        else if (songs.empty())
            say("party: the music library holds no songs");
        link->addSongsToQueue(songs);
        // An empty list has no song to wait for, so the loop below is skipped instead of waiting
        // for a notification.
        if (songs.empty()) queueDone = true;
        while (!timeUp() && !queueDone) {
            loop.runOnce(0.1);
            reportAlerts(alertsSeen);
        }
        // Printed after a timeout too, with the count so far, such as 3 of 10.
        say("queue done: " + std::to_string(sent) + " of " + std::to_string(songs.size()) + " songs sent");

        // The DJ's playlist as the playlist browser shows it.
        auto outcome = std::make_shared<PlaylistOutcome>();
        std::string url = link->currentPlaylistRequestURL();
        // The thread gets its own copies of the address and of the shared pointer, so the outcome
        // stays valid even if the thread outlasts this function's wait.
        runGuestBackgroundThread("party playlist", [url, outcome] { PlaylistRequest::initWithUrlString(url, outcome); });
        while (!timeUp() && !outcome->ended) loop.runOnce(0.1);
        // If ended is still false here, the time ran out: no playlist line is printed and the
        // status below is 1.
        if (outcome->ended && !outcome->failed) {
            // A longer playlist is shown from its start: the line says so, not that the DJ has
            // only these.
            say("playlist: " + playlistSongCountText(outcome->items.size()) +
                (outcome->cutShort ? " (the first " + std::to_string(outcome->items.size()) +
                                         " of the DJ's playlist; the rest are not shown)"
                                   : std::string()));
            for (const auto& item : outcome->items)
                say("playlist item: " + quoted(item->title()) + " - " + item->artist() + " | " +
                    playlistAddedByText(*item) + " | " + item->partyLikesDispString());
        } else if (outcome->ended) {
            say("playlist: Failed to load playlist (" + outcome->error + ")");
        }
        // Every condition must hold. With 12 songs, 11 sent and 1 failed give 1; an existing but
        // empty folder gives 0 once the playlist is read, since 0 of 0 songs were sent.
        status = !noFolder && queueDone && failed == 0 && sent == int(songs.size()) && outcome->ended && !outcome->failed ? 0 : 1;
    }
    if (!infoKnown) say("party: no answer from the DJ");
    // Serves what is still queued while the observers are registered, so that late events and
    // alerts are printed as well.
    loop.runUntilIdle();
    reportAlerts(alertsSeen);
    // Must come before link is released: the observers hold references to link and to the
    // counters, which end with this function.
    center.removeObserver(&token);
    // A run that timed out before the DJ answered comes here too, because queueDone was never set.
    if (timeUp() && !queueDone) link->stopSharing();
    link.reset();
    // A request still waiting on the DJ (stopped, or out of time) is let go of, not waited for.
    endGuestBackgroundThreads();
    // Serves once more what the ending requests may have left on the main loop, before the
    // settings are written.
    loop.runUntilIdle();
    settings->save();
    return status;
}
