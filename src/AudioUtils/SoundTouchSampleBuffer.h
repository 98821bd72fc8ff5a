// SoundTouchSampleBuffer: the element type of every buffer pool: 16384 engine frames (64 KiB
// of samples). Threading as AudioFrameBuffer.
#pragma once

#include "AudioUtils/TimeSampleBuffer.h"

class SoundTouchSampleBuffer : public TimeSampleBuffer<short, 16384, 2> {};
