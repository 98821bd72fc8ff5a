// A SoundTouchBase stand-in that records every call as text ("setTempo 1.1", "clear", ...) and
// passes audio through unchanged (tempo 1 behaviour), so processing tests can check both the
// calls a deck makes and where the output lands.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/SoundTouchBase.h"

class FakeSoundTouch : public SoundTouchBase {
public:
    // Only the reverse receive path reads this, and the deck never runs it.
    const short* ptrBegin() override { return nullptr; }
    void putSamples(const short* frames, uint32_t n) override {
        record("putSamples", double(n));
        // Holds back `latency` frames, as a real stretcher does, until flushed.
        pending_.insert(pending_.end(), frames, frames + size_t(n) * 2);
        release(false);
    }
    uint32_t receiveSamples(short* destination, uint32_t max) override {
        uint32_t n = std::min<uint32_t>(max, numSamples());
        std::copy(fifo_.begin(), fifo_.begin() + n * 2, destination);
        fifo_.erase(fifo_.begin(), fifo_.begin() + n * 2);
        return n;
    }
    uint32_t receiveSamples(uint32_t max) override {
        uint32_t n = std::min<uint32_t>(max, numSamples());
        fifo_.erase(fifo_.begin(), fifo_.begin() + n * 2);
        return n;
    }
    uint32_t numSamples() const override { return uint32_t(fifo_.size() / 2); }
    bool isEmpty() const override { return fifo_.empty(); }
    void clear() override {
        record("clear");
        fifo_.clear();
        pending_.clear();
    }
    void setRate(float v) override { record("setRate", v); }
    void setTempo(float v) override { record("setTempo", v); }
    void setRateChange(float v) override { record("setRateChange", v); }
    void setTempoChange(float v) override { record("setTempoChange", v); }
    void setPitch(float v) override { record("setPitch", v); }
    void setPitchOctaves(float v) override { record("setPitchOctaves", v); }
    void setPitchSemiTones(int v) override { record("setPitchSemiTones(int)", v); }
    void setPitchSemiTones(float v) override { record("setPitchSemiTones", v); }
    bool setSetting(int id, int v) override {
        record("setSetting " + std::to_string(id), v);
        return true;
    }
    int getSetting(int) const override { return 0; }
    uint32_t numUnprocessedSamples() const override { return uint32_t(pending_.size() / 2); }
    void flush() override {
        record("flush");
        release(true);
    }
    uint32_t getOverlapLength() const override { return overlap; }
    double getEffectiveSpeed() const override { return 1.0; }

    // Calls other than feeding and flushing (the configuration calls).
    std::vector<std::string> configCalls() const {
        std::lock_guard<std::mutex> l(m_);
        std::vector<std::string> out;
        for (auto& c : calls)
            if (c.rfind("putSamples", 0) != 0) out.push_back(c);
        return out;
    }
    void forget() {
        std::lock_guard<std::mutex> l(m_);
        calls.clear();
    }

    uint32_t latency = 0;     // frames held back until flush
    uint32_t overlap = 352;
    std::vector<std::string> calls;

private:
    void record(const std::string& name, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.4g", v);
        record(name + buf);
    }
    void record(const std::string& s) {
        std::lock_guard<std::mutex> l(m_);
        calls.push_back(s);
    }
    void release(bool all) {
        size_t keep = all ? 0 : size_t(latency) * 2;
        if (pending_.size() > keep) {
            size_t n = pending_.size() - keep;
            fifo_.insert(fifo_.end(), pending_.begin(), pending_.begin() + n);
            pending_.erase(pending_.begin(), pending_.begin() + n);
        }
    }
    std::deque<short> pending_;
    mutable std::mutex m_;

protected:
    std::deque<short> fifo_;  // output ready to be received
};
