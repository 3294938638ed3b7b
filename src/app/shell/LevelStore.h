#pragma once
// The two live meter levels (microphone and system audio). The audio threads
// record a sample per buffer; the meters read the value when they draw. Each
// level has its own lock, held for one read or one update, never both.
#include <mutex>

namespace talvoro {

class MeterLevel {
public:
    // Peak hold: the stored value falls by 14 % per sample unless the new
    // sample is higher.
    void record(float sample)
    {
        std::lock_guard lock(mutex_);
        const float decayed = value_ * 0.86f;
        value_ = sample > decayed ? sample : decayed;
    }
    float read() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        value_ = 0.0f;
    }

private:
    mutable std::mutex mutex_;
    float value_ = 0.0f;
};

class LevelStore {
public:
    MeterLevel mic;
    MeterLevel system;

    void reset()
    {
        mic.reset();
        system.reset();
    }
};

// What a meter shows for a level: the square root, scaled so that about
// -10 dBFS of RMS fills it.
float meterFraction(float level);

} // namespace talvoro
