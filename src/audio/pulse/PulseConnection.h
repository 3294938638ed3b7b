#pragma once
// One connection to the sound server, with its own event thread (libpulse's
// threaded main loop). Every capture owns one, so the two tracks' audio
// arrives on two threads and a stall in one never delays the other.
//
// Locking rules: libpulse objects of this connection are used only with the
// loop locked. Callbacks run on the event thread with the lock already held;
// they must not call lock(), wait() or anything that waits. Every callback
// that completes something a caller waits for calls signal().
#include "core/Error.h"

#include <functional>
#include <memory>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace talvoro::pulse {

// A sound-server failure: the step that failed and libpulse's error code
// (PA_ERR_*), which users see as the status in "(error N)". The captures turn
// it into their own errors; its diagnostic is soundServer(step: …, status: N).
class PulseError : public Error {
public:
    enum class Step {
        connect,       // the server is not reachable
        query,         // an information request failed
        noSuchDevice,  // a needed device (default sink, its monitor) is missing
        createStream,  // the stream object could not be made
        connectStream, // the server refused the stream at once
        startStream,   // the stream failed before it ran
    };
    PulseError(Step step, int status, const std::string& what);
    Step step() const noexcept { return step_; }
    int status() const noexcept { return status_; }

private:
    Step step_;
    int status_;
};

class PulseConnection {
public:
    // Connects (never autospawning a server) and waits until the context is
    // ready. Throws PulseError(connect) when that fails, and
    // ResourceRefusedError when the system refuses the memory or the thread
    // the connection needs.
    explicit PulseConnection(const std::string& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const noexcept { return context_; }

    // Caller must not be on the event thread.
    void lock();
    void unlock();
    // Lock held: sleeps until a callback calls signal().
    void wait();
    // From callbacks: wakes wait().
    void signal();
    // Lock held: waits until op completes (or the context fails) and releases it.
    void waitFor(pa_operation* op);
    // libpulse's last error code of this context.
    int errorCode() const;
    // Whether the connection still stands (the server may have gone away).
    // Lock NOT held.
    bool isGood();

    // Subscribes to changes of the server's defaults. The handler runs on the
    // event thread with the lock held. Lock held when called.
    void onServerChange(std::function<void()> handler);

private:
    static void stateCallback(pa_context* context, void* self);
    static void subscribeCallback(pa_context* context, int eventType, unsigned index, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void()> serverChangeHandler_;
};

// Connects for a caller that needs the server now; none answering is
// SoundServerUnreachableError, which says so in the user's words.
std::unique_ptr<PulseConnection> connectToServer(const std::string& clientName);

// Holds the loop lock for a scope.
class LoopLock {
public:
    explicit LoopLock(PulseConnection& connection) : connection_(connection) { connection_.lock(); }
    ~LoopLock() { connection_.unlock(); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    PulseConnection& connection_;
};

} // namespace talvoro::pulse
