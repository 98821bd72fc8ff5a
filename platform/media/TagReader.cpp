#include "platform/media/TagReader.h"

#include <id3/field.h>
#include <id3/tag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/foundation/Utf8.h"

namespace platform::media {

namespace {

std::string id3Text(const ID3_Tag& tag, ID3_FrameID id) {
    const ID3_Frame* frame = tag.Find(id);
    if (!frame) return {};
    ID3_Field* text = frame->GetField(ID3FN_TEXT);
    if (!text) return {};
    ID3_TextEnc enc = ID3TE_ISO8859_1;
    if (ID3_Field* encField = frame->GetField(ID3FN_TEXTENC)) enc = ID3_TextEnc(encField->Get());
    std::string out;
    size_t items = std::max<size_t>(text->GetNumTextItems(), 1);
    for (size_t i = 0; i < items; ++i) {
        if (enc == ID3TE_UTF16 || enc == ID3TE_UTF16BE) {
            // id3lib's 16-bit text copy reads past its buffer for texts of an odd byte count;
            // such frames are left to TagLib's ID3v2 reader (see readFileTags).
            return {};
        } else {
            char buf[1025] = {};
            size_t got = text->GetNumTextItems() > 1 ? text->Get(buf, 1024, i) : text->Get(buf, 1024);
            std::string_view piece(buf, strnlen(buf, std::min<size_t>(got, 1024)));
            out += enc == ID3TE_UTF8 ? std::string(piece) : latin1ToUtf8(piece);
        }
    }
    return out;
}

std::string toUtf8(const TagLib::String& s) { return s.to8Bit(true); }

}  // namespace

std::string lowerExtension(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext;
}

bool isMP3Path(const std::string& path) { return lowerExtension(path) == "mp3"; }

bool isMPEG4Path(const std::string& path) {
    std::string e = lowerExtension(path);
    return e == "m4a" || e == "mp4" || e == "m4v" || e == "m4p" || e == "m4b";
}

FileTags readFileTags(const std::string& path) {
    FileTags t;
    TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull() && ref.audioProperties()) {
        t.durationSec = ref.audioProperties()->lengthInMilliseconds() / 1000.0;
        t.audioChannels = ref.audioProperties()->channels();
    }
    if (isMP3Path(path)) {
        ID3_Tag tag(path.c_str());
        t.title = id3Text(tag, ID3FID_TITLE);
        t.artist = id3Text(tag, ID3FID_LEADARTIST);
        t.albumTitle = id3Text(tag, ID3FID_ALBUM);
        t.genre = id3Text(tag, ID3FID_CONTENTTYPE);
        std::string bpm = id3Text(tag, ID3FID_BPM);
        if (!bpm.empty()) {
            char* end = nullptr;
            double v = std::strtod(bpm.c_str(), &end);
            if (end != bpm.c_str() && v > 0) t.beatsPerMinute = v;
        }
        t.hasArtwork = tag.Find(ID3FID_PICTURE) != nullptr;
    } else if (isMPEG4Path(path)) {
        TagLib::MP4::File file(path.c_str(), false);
        if (file.isValid() && file.tag()) {
            const auto& items = file.tag()->itemMap();
            auto text = [&](const char* code) -> std::string {
                auto it = items.find(TagLib::String(code, TagLib::String::Latin1));
                if (it == items.end()) return {};
                return toUtf8(it->second.toStringList().toString(""));
            };
            t.title = text("\xA9nam");
            t.artist = text("\xA9" "ART");
            t.albumTitle = text("\xA9" "alb");
            t.genre = text("\xA9gen");
            auto tmpo = items.find("tmpo");
            if (tmpo != items.end() && tmpo->second.toInt() > 0) t.beatsPerMinute = tmpo->second.toInt();
            auto covr = items.find("covr");
            t.hasArtwork = covr != items.end() && !covr->second.toCoverArtList().isEmpty();
        }
    }
    // Whatever the format-specific reader left empty comes from the generic tag.
    if (!ref.isNull() && ref.tag()) {
        if (t.title.empty()) t.title = toUtf8(ref.tag()->title());
        if (t.artist.empty()) t.artist = toUtf8(ref.tag()->artist());
        if (t.albumTitle.empty()) t.albumTitle = toUtf8(ref.tag()->album());
        if (t.genre.empty()) t.genre = toUtf8(ref.tag()->genre());
    }
    // A WAVE's generic tag is its ID3v2 chunk only; most programs (ffmpeg, sox, the desktop's
    // editors) write the RIFF INFO list instead, which fills what is still empty.
    if (auto* wave = ref.isNull() ? nullptr : dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file());
        wave && wave->hasInfoTag()) {
        const TagLib::RIFF::Info::Tag* info = wave->InfoTag();
        if (t.title.empty()) t.title = toUtf8(info->title());
        if (t.artist.empty()) t.artist = toUtf8(info->artist());
        if (t.albumTitle.empty()) t.albumTitle = toUtf8(info->album());
        if (t.genre.empty()) t.genre = toUtf8(info->genre());
    }
    return t;
}

std::optional<Data> readArtwork(const std::string& path, size_t maxBytes) {
    if (isMP3Path(path)) {
        ID3_Tag tag(path.c_str());
        if (const ID3_Frame* frame = tag.Find(ID3FID_PICTURE)) {
            if (ID3_Field* data = frame->GetField(ID3FN_DATA)) {
                size_t n = data->Size();
                if (n > 0 && n <= maxBytes && data->GetRawBinary())
                    return Data(data->GetRawBinary(), data->GetRawBinary() + n);
            }
        }
        // id3lib skips ID3v2.4 pictures; TagLib reads them.
        TagLib::MPEG::File file(path.c_str(), false);
        if (file.isValid() && file.ID3v2Tag()) {
            const auto& frames = file.ID3v2Tag()->frameListMap()["APIC"];
            for (auto* f : frames) {
                auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
                if (pic && pic->picture().size() > 0 && pic->picture().size() <= maxBytes)
                    return Data(pic->picture().data(), pic->picture().data() + pic->picture().size());
            }
        }
        return std::nullopt;
    }
    if (isMPEG4Path(path)) {
        TagLib::MP4::File file(path.c_str(), false);
        if (!file.isValid() || !file.tag()) return std::nullopt;
        const auto& items = file.tag()->itemMap();
        auto covr = items.find("covr");
        if (covr == items.end()) return std::nullopt;
        for (const auto& art : covr->second.toCoverArtList()) {
            auto bytes = art.data();
            if (bytes.size() > 0 && bytes.size() <= maxBytes) return Data(bytes.data(), bytes.data() + bytes.size());
        }
    }
    return std::nullopt;
}

}  // namespace platform::media
