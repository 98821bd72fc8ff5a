// The video records: matching a video to a song, display texts, embed pages, dictionary forms,
// songs from the two libraries, and the checks on ids that come from outside.
#include <gtest/gtest.h>

#include "Support/StringExtensions.h"
#include "Videos/Song.h"
#include "Videos/VideoFeedReader.h"
#include "Videos/VideoServices.h"
#include "Videos/YoutubeVideo.h"

namespace {

// Gives every video the same id, "abc123". The expected addresses, dictionary fields and thumbnail
// ids further down spell that id out, so a change here has to be carried to all of them.
YoutubeVideoPtr videoTitled(const std::string& title) {
    auto v = YoutubeVideo::init();
    v->videoId = "abc123";
    v->title = title;
    return v;
}

TEST(VideoMatch, TitleContainmentOrLetterPairSimilarity) {
    auto blueSky = Song::init("Blue Sky", std::string("The Band"), std::nullopt, std::nullopt, 0, 0);
    auto beyonce = Song::init("Déjà Vu", std::string("Beyoncé"), std::nullopt, std::nullopt, 0, 0);
    // A title matches by containment when the song's title and its artist both occur in it, in
    // either order. Otherwise its similarity to "title artist" decides. The first two rows bracket
    // the limit: 0.952 is accepted and 0.909 refused. "Blue Sky" alone fails both ways, since its
    // 5 letter pairs against 10 give 2 * 5 / 15 = 0.667.
    struct Case {
        const char* title;
        SongPtr song;
        bool matches;
    } cases[] = {
        {"BlueSky The Band", blueSky, true},                      // similarity 0.952
        {"Blue-Sky The Band", blueSky, false},                    // similarity 0.909
        {"The Band - Blue Sky (official video)", blueSky, true},  // containment
        {"THE BAND live: blue sky", blueSky, true},               // containment ignores case
        {"Blue Sky", blueSky, false},                             // artist missing
        {"Beyonce - Deja vu", beyonce, true},                     // containment ignores diacritics
        {"Something else entirely", beyonce, false},
    };
    for (const auto& c : cases) EXPECT_EQ(videoTitled(c.title)->matchWithSong(*c.song), c.matches) << c.title;

    // The score is twice the shared letter pairs over the sum of both counts, with pairs taken
    // inside words. "BlueSky The Band" has 6 + 2 + 3 = 11 pairs, "Blue Sky The Band" has 3 + 2 + 2
    // + 3 = 10, and all 10 are shared: 20 / 21. The hyphen below brings one more pair that finds
    // no partner, hence 20 / 22.
    EXPECT_NEAR(NSStringExtensions::similarityWithString("BlueSky The Band", "Blue Sky The Band"), 20.0 / 21.0, 1e-6);
    EXPECT_NEAR(NSStringExtensions::similarityWithString("Blue-Sky The Band", "Blue Sky The Band"), 20.0 / 22.0, 1e-6);
}

TEST(VideoTexts, DurationLikesRatingViews) {
    // The hour field appears from 3600 seconds on and is not padded, while minutes and seconds
    // keep two digits: 3725 = 3600 + 2 * 60 + 5 gives "1:02:05".
    struct Duration {
        uint32_t seconds;
        const char* text;
    } durations[] = {{0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3599, "59:59"},
                     {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
    for (const auto& d : durations) {
        auto v = videoTitled("x");
        v->duration = d.seconds;
        EXPECT_EQ(v->durationString(), d.text) << d.seconds;
    }
    // A video without counts gives empty texts, not "0 likes", so a row for it shows nothing
    // there.
    auto v = videoTitled("x");
    EXPECT_EQ(v->likesString(), "");
    EXPECT_EQ(v->ratingString(), "");
    EXPECT_EQ(v->viewsString(), "");
    v->faveCount = 1;
    v->numRates = 1;
    // A whole rating is written without decimals, and a count of 1 takes the singular noun.
    v->rating = 4.0f;
    v->viewsCount = 1;
    EXPECT_EQ(v->likesString(), "1 like");
    EXPECT_EQ(v->ratingString(), "Rating: 4 / 5.0 (1 rating)");
    EXPECT_EQ(v->viewsString(), "1 view");
    v->faveCount = 12;
    v->numRates = 30;
    // A fractional rating is rounded to two decimals, 3.456 to "3.46".
    v->rating = 3.456f;
    v->viewsCount = 4321;
    EXPECT_EQ(v->likesString(), "12 likes");
    EXPECT_EQ(v->ratingString(), "Rating: 3.46 / 5.0 (30 ratings)");
    EXPECT_EQ(v->viewsString(), "4321 views");
}

TEST(VideoEmbedPage, FirstPageIsKeptAndAddressesAreEscaped) {
    // The address carries an ampersand and quotes because it lands inside HTML attributes, where
    // an unescaped quote would end the value early.
    VideoServices::setSiteUrl("http://videos.example/?a=1&b=\"2\"");
    auto v = videoTitled("x");
    // The frame's size is cut to whole numbers, not rounded: a width of 320.7 gives 320, where
    // rounding would give 321.
    std::string first = v->thumbHtmlString({0, 0, 320.7f, 240.2f});
    EXPECT_NE(first.find("width = 320\"/>"), std::string::npos) << first;
    EXPECT_NE(first.find("<object width=\"320\" height=\"240\">"), std::string::npos);
    EXPECT_NE(first.find("value=\"http://videos.example/?a=1&amp;b=&quot;2&quot;/watch?v=abc123\""), std::string::npos)
        << first;
    // The page is built once per video. Later calls return the stored text whatever frame they
    // pass, and the Ex variant returns it too, so the first caller settles both size and form.
    EXPECT_EQ(v->thumbHtmlString({0, 0, 100, 100}), first);
    EXPECT_EQ(v->thumbHtmlStringEx({0, 0, 100, 100}), first);

    // A second video is needed here, as the first already holds its object page and would not
    // build the iframe form.
    auto w = videoTitled("y");
    std::string iframe = w->thumbHtmlStringEx({0, 0, 640, 360});
    EXPECT_NE(iframe.find("<iframe class=\"youtube-player\" type=\"text/html\" width=\"640\" height=\"360\" "
                          "src=\"http://videos.example/?a=1&amp;b=&quot;2&quot;/embed/abc123\" frameborder=\"0\">"),
              std::string::npos)
        << iframe;
    // The site address is static state, so this test's odd one must not carry over to tests run
    // later in the same process.
    VideoServices::setSiteUrl("");
}

TEST(VideoIds, OnlyPlainIdsAreAccepted) {
    // Letters, digits, '_' and '-' are accepted up to 64 characters. The rows of 64 and 65 pin
    // that limit, and the others show that an empty id, slashes, quotes, markup, spaces and
    // non-ASCII bytes are refused.
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {{"dQw4w9WgXcQ", true}, {"a_b-C9", true}, {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
                 {"", false}, {"../etc", false}, {"a\"b", false}, {"<script>", false}, {"a b", false},
                 {"\xC3\xA9t\xC3\xA9", false}};
    for (const auto& c : cases) EXPECT_EQ(VideoServices::isValidVideoId(c.id), c.ok) << c.id;
    // Cache keys are file names whatever the id, and stable.
    EXPECT_EQ(VideoServices::cacheKeyForVideoId("dQw4w9WgXcQ"), VideoServices::cacheKeyForVideoId("dQw4w9WgXcQ"));
    EXPECT_NE(VideoServices::cacheKeyForVideoId("a"), VideoServices::cacheKeyForVideoId("b"));
    // This id would fail isValidVideoId, yet its key still has no slash, so the file name made
    // from it cannot lead out of its folder.
    EXPECT_EQ(VideoServices::cacheKeyForVideoId("../../x").find('/'), std::string::npos);
}

TEST(VideoRecord, DictionaryRoundTripAndRefusedIds) {
    auto v = videoTitled("A title");
    v->desc = "desc";
    v->category = "Music";
    v->viewsCount = 3000000000u;  // past the signed 32-bit range
    v->faveCount = 5;
    v->duration = 215;
    v->numRates = 9;
    v->rating = 4.25f;
    v->datePublished = platform::Date{300000000.0};
    v->smallThumbnail = Thumbnail::initWithUrl("http://i/default.jpg", 120, 90, v->videoId);
    v->songTitle = "Song";
    v->alternativeVideos = {"alt1", "alt2"};
    auto back = YoutubeVideo::fromDict(v->toDict());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->videoId, "abc123");
    EXPECT_EQ(back->viewsCount, 3000000000u);
    EXPECT_EQ(back->duration, 215u);
    EXPECT_FLOAT_EQ(back->rating, 4.25f);
    EXPECT_EQ(back->datePublished, v->datePublished);
    ASSERT_TRUE(back->smallThumbnail);
    EXPECT_EQ(back->smallThumbnail->idVideo, "abc123");
    EXPECT_EQ(back->smallThumbnail->width, 120u);
    // A thumbnail that was not set comes back as null, not as an empty object.
    EXPECT_FALSE(back->largeThumbnail);
    EXPECT_EQ(back->songTitle, std::optional<std::string>("Song"));
    EXPECT_EQ(back->alternativeVideos, (std::vector<std::string>{"alt1", "alt2"}));
    EXPECT_FALSE(back->runtimeOnly);

    // The dictionary starts as a valid one and only videoId changes, so each null result below is
    // due to the id: first a malformed one, then none at all.
    platform::Value hostile = v->toDict();
    hostile.set("videoId", std::string("x\"><script>"));
    EXPECT_FALSE(YoutubeVideo::fromDict(hostile));
    hostile.remove("videoId");
    EXPECT_FALSE(YoutubeVideo::fromDict(hostile));
}

TEST(VideoFeedDates, TrailingZIsUtc) {
    auto d = VideoFeedReader::parseUploadDate("2010-06-01T12:30:45.250Z");
    ASSERT_TRUE(d);
    // 12:30:45 is 45045 seconds into a day that begins at 1275350400, which gives 1275395445. The
    // milliseconds survive as .25, which a double holds exactly.
    EXPECT_DOUBLE_EQ(d->unixTime(), 1275395445.25);
    // The format is strict. Each string breaks one part of it: no fraction, a space for the 'T',
    // month 13, an offset in place of 'Z', and no text at all.
    for (const char* bad : {"2010-06-01T12:30:45Z", "2010-06-01 12:30:45.000Z", "2010-13-01T12:30:45.000Z",
                            "2010-06-01T12:30:45.000+02:00", ""})
        EXPECT_FALSE(VideoFeedReader::parseUploadDate(bad)) << bad;
}

TEST(Songs, ArtistRuleKeysAndPlayableAddress) {
    // With an empty artist the album artist moves into its place and the albumArtist field is left
    // unset, so the name is not held twice.
    auto various = Song::init("Title", std::string(""), std::string("Various"), std::nullopt, 0, 0);
    EXPECT_EQ(various->artist, "Various");
    EXPECT_FALSE(various->albumArtist);
    auto both = Song::init("Title", std::string("Artist"), std::string("Album Artist"), std::nullopt, 0, 0);
    EXPECT_EQ(both->artist, "Artist");
    EXPECT_EQ(both->albumArtist, std::optional<std::string>("Album Artist"));

    EXPECT_EQ(both->getHashKey(), "Title-Artist");
    // Until iPodId is set, the id text falls back to the "title-artist" key.
    EXPECT_EQ(both->iPodIdString(), "Title-Artist");
    // The largest 64-bit value: it has to be printed as unsigned, since a signed conversion would
    // give "-1".
    both->iPodId = 18446744073709551615ull;
    EXPECT_EQ(both->iPodIdString(), "18446744073709551615");

    platform::media::MediaItemProperties p;
    p.persistentID = 42;
    p.title = "T";
    p.artist = "";
    p.playCount = 3;
    p.rating = 4;
    auto fromLibrary = Song::initWith(platform::media::MediaLibraryItem(p));
    EXPECT_EQ(fromLibrary->iPodIdString(), "42");
    EXPECT_EQ(fromLibrary->playCount, 3u);
    EXPECT_EQ(fromLibrary->rating, 4u);

    VideoServices::setSiteUrl("http://videos.example/");
    // Without videos there is no address, and asking for one does not set playingVideo either.
    EXPECT_FALSE(both->getPlayableVideoUrl());
    EXPECT_FALSE(both->playingVideo);
    both->videos = std::vector<YoutubeVideoPtr>{videoTitled("a"), videoTitled("b")};
    // Both videos come with the id "abc123", so the second gets its own to be told apart in
    // getOtherVideos().
    both->videos->at(1)->videoId = "second";
    // The call also has a side effect: it makes the first video the playing one, and
    // getOtherVideos() then leaves that one out.
    EXPECT_EQ(both->getPlayableVideoUrl(), std::optional<std::string>("http://videos.example/watch/v/abc123"));
    EXPECT_EQ(both->playingVideo, both->videos->front());
    ASSERT_EQ(both->getOtherVideos().size(), 1u);
    EXPECT_EQ(both->getOtherVideos()[0]->videoId, "second");
    VideoServices::setSiteUrl("");
}

TEST(Songs, SortByLastPlayedPutsUndatedSongsFirst) {
    auto at = [](const char* title, std::optional<double> when) {
        std::optional<platform::Date> d;
        if (when) d = platform::Date{*when};
        return Song::init(title, std::string("A"), std::nullopt, d, 0, 0);
    };
    // This order differs from the result of code 1, and code 2 then runs on a list headed by
    // "never", so neither check could pass on an unsorted list.
    std::vector<SongPtr> songs{at("late", 500.0), at("never", std::nullopt), at("early", 100.0)};
    Song::sortSongsArray(songs, 1);
    EXPECT_EQ(songs[0]->title, "never");
    EXPECT_EQ(songs[1]->title, "early");
    EXPECT_EQ(songs[2]->title, "late");
    Song::sortSongsArray(songs, 2);
    EXPECT_EQ(songs[0]->title, "late");
    Song::sortSongsArray(songs, 6);  // out of range: unchanged
    EXPECT_EQ(songs[0]->title, "late");
}

}  // namespace
