// M4AEncoder: the re-encoding step of an asset export: any audio file FFmpeg can decode becomes
// Apple M4A audio (AAC-LC from FFmpeg's native "aac" encoder, in an MPEG-4 container of brand
// "M4A ", as the "ipod" muxer writes it). The source's sample rate is kept when AAC has it, else
// 44100 Hz; mono stays mono, anything wider is mixed down to stereo. The container's tags
// (title, artist, ...) are carried over.
//
// FFmpeg is loaded on first use, not with the program (as the audio decoders are).
//
// Threads: encode runs on the calling thread (the export's own); it may be cancelled from any
// thread through the flag it is given, which it checks after every packet.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace platform::media {

enum class M4AEncodeResult { Done, Cancelled, Failed };

// Writes destination (which must not exist yet; a failed or cancelled encode may leave a partial
// file there: the caller removes it). progress gets 0..1 of the source decoded; pauseSec is
// slept after each source packet (tests watch the progress and cancel midway). *error gets the
// reason of a failure.
M4AEncodeResult encodeToM4A(const std::string& source, const std::string& destination, const std::atomic<bool>& cancel,
                            const std::function<void(float)>& progress, double pauseSec, std::string* error);

}  // namespace platform::media
