// Preloaded into audio_decode_probe when valgrind runs it. libavcodec loads libjxl, which loads
// libhwy, and libhwy measures its timer's resolution with rdtscp as it loads. valgrind refuses that
// instruction (SIGILL) on a processor whose cpuid does not announce it, even where the hardware
// runs it, and then no file is ever read. This definition takes the place of libhwy's measurement;
// neither the reader nor the codecs it uses read that timer, so memcheck checks the same code.
#include <cstdint>

namespace hwy::platform {
uint64_t TimerResolution() { return 1; }
}  // namespace hwy::platform
