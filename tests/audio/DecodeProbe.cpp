// audio_decode_probe FILE...: opens each file with platform::AudioFileReader and reads it to its
// end, printing "<file> <status> <frames read> <length in frames>" a line each; exits 1 when a
// file fails. Built without sanitizers so that valgrind's memcheck can run it (it cannot run a
// sanitized program): memcheck sees what the sanitizers do not look for, a decision taken on
// memory that was never written, such as a structure handed to FFmpeg uninitialised.
#include <cstdio>
#include <vector>

#include "platform/audio/AudioFileReader.h"

int main(int argc, char** argv) {
    int failed = 0;
    std::vector<int16_t> frames(4096 * 2);
    for (int i = 1; i < argc; ++i) {
        platform::AudioFileReader reader;
        platform::OSStatus status = reader.open(argv[i]);
        long long read = 0;
        while (status == 0) {
            uint32_t n = 4096;
            status = reader.read(&n, frames.data());
            if (n == 0) break;
            read += n;
        }
        std::printf("%s %d %lld %lld\n", argv[i], int(status), read, (long long)reader.lengthFrames());
        if (status != 0) failed = 1;
    }
    return failed;
}
