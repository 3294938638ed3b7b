#pragma once
// The two live meter levels (microphone and system audio). The audio threads
// record a sample per buffer; the meters read the value when they draw. Each
// level has its own lock, held for one read or one update, never both.
#include <chrono>
#include <mutex>

namespace talvoro {

class MeterLevel {
public:
    using Clock = std::chrono::steady_clock;
    // Buffers come far more often than this; a longer wait means no audio
    // arrives (the sound server went away, the stream stalled),
    static constexpr std::chrono::milliseconds silentAfter{100};
    // and from then on the level falls as if a silent buffer came this often.
    static constexpr std::chrono::milliseconds silentStep{25};

    // Peak hold: the stored value falls by 14 % per sample unless the new
    // sample is higher (after a quiet spell it has fallen with time first).
    void record(float sample, Clock::time_point at = Clock::now())
    {
        std::lock_guard lock(mutex_);
        const float decayed = decayedSince(value_, at - recordedAt_) * 0.86f;
        value_ = sample > decayed ? sample : decayed;
        recordedAt_ = at;
    }
    // The stored value, falling with time while no sample arrives.
    float read(Clock::time_point now = Clock::now()) const
    {
        float value;
        Clock::time_point at;
        {
            std::lock_guard lock(mutex_);
            value = value_;
            at = recordedAt_;
        }
        return decayedSince(value, now - at);
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        value_ = 0.0f;
    }

private:
    static float decayedSince(float value, Clock::duration quiet);

    mutable std::mutex mutex_;
    float value_ = 0.0f;
    Clock::time_point recordedAt_{};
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
