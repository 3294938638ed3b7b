/*
 * Wraps one libpulse threaded main loop and one context. The constructor builds both, connects
 * without autospawn and sleeps on the loop until the context is ready or has failed, freeing what
 * it made before it throws. stateCallback only signals, so each waiter re-reads the state itself.
 * The destructor detaches the callbacks and drops the context under the lock, then stops and frees
 * the loop. connectToServer turns a PulseError from the constructor into
 * SoundServerUnreachableError, and onServerChange installs a handler that subscribeCallback runs
 * only for server-facility events.
 */
#include "audio/pulse/PulseConnection.h"

#include "audio/SoundServerUnreachableError.h"
#include "core/ResourceRefusedError.h"
#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

#include <cerrno>

namespace talvoro::pulse {

namespace {

const char* stepName(PulseError::Step step)
{
    switch (step) {
    case PulseError::Step::connect: return "connect";
    case PulseError::Step::query: return "query";
    case PulseError::Step::noSuchDevice: return "noSuchDevice";
    case PulseError::Step::createStream: return "createStream";
    case PulseError::Step::connectStream: return "connectStream";
    case PulseError::Step::startStream: return "startStream";
    }
    return "unknown";
}

} // namespace

// With step connect and status 6, the diagnostic reads soundServer(step: connect, status: 6), and
// the message is what followed by pa_strerror's text for 6.
PulseError::PulseError(Step step, int status, const std::string& what)
    : Error(what + ": " + pa_strerror(status),
            std::string("soundServer(step: ") + stepName(step) + ", status: " + std::to_string(status) + ")"),
      step_(step),
      status_(status)
{
}

PulseConnection::PulseConnection(const std::string& clientName)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw PulseError(PulseError::Step::connect, PA_ERR_INTERNAL, "no event loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Talvoro");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.talvoro.Talvoro");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), clientName.c_str(), props);
    pa_proplist_free(props);
    if (!context_) {
        pa_threaded_mainloop_free(loop_);
        // A context fails to be made only when the memory pool that carries
        // its audio cannot be mapped: the system refused memory, the server
        // was not even asked.
        throw ResourceRefusedError(ResourceRefusedError::Resource::memory, ENOMEM);
    }
    // This is set before connecting, so each state change during the wait below wakes
    // pa_threaded_mainloop_wait.
    pa_context_set_state_callback(context_, &PulseConnection::stateCallback, this);

    int status = PA_OK;
    bool threadRefused = false;
    // Never autospawn: a recorder must not start a sound server of its own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        status = pa_context_errno(context_);
    } else if (pa_threaded_mainloop_start(loop_) < 0) {
        // Starting its thread is all that can fail there.
        status = PA_ERR_INTERNAL;
        threadRefused = true;
    } else {
        pa_threaded_mainloop_lock(loop_);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                status = pa_context_errno(context_);
                // A dead context with no recorded error must still throw rather than return a
                // broken connection, so it is reported as connection refused.
                if (status == PA_OK) status = PA_ERR_CONNECTIONREFUSED;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    if (status != PA_OK) {
        // The thread stops before the context goes. The state callback, which points at this
        // half-built object, is detached because no destructor runs for a throwing constructor.
        pa_threaded_mainloop_stop(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        if (threadRefused) throw ResourceRefusedError(ResourceRefusedError::Resource::threads, EAGAIN);
        throw PulseError(PulseError::Step::connect, status, "could not connect to the sound server");
    }
}

std::unique_ptr<PulseConnection> connectToServer(const std::string& clientName)
{
    try {
        return std::make_unique<PulseConnection>(clientName);
    } catch (const PulseError& e) {
        throw SoundServerUnreachableError(e.status());
    }
}

PulseConnection::~PulseConnection()
{
    // Callbacks are detached and the context dropped with the lock held, so the event thread
    // cannot call into this object midway. libpulse forbids stopping the loop with its lock held,
    // so the stop comes after unlocking.
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::lock() { pa_threaded_mainloop_lock(loop_); }
void PulseConnection::unlock() { pa_threaded_mainloop_unlock(loop_); }
void PulseConnection::wait() { pa_threaded_mainloop_wait(loop_); }
void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }
int PulseConnection::errorCode() const { return pa_context_errno(context_); }

bool PulseConnection::isGood()
{
    LoopLock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// signal wakes every waiter for any completion, so each wake-up re-checks the operation and the
// context. A null op (a request that could not be sent) returns at once.
void PulseConnection::waitFor(pa_operation* op)
{
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        // A context that died never completes the operation.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            // Cancelling keeps libpulse from calling the operation's callback later, so a caller's
            // state on its stack is not touched after this returns.
            pa_operation_cancel(op);
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(op);
}

void PulseConnection::stateCallback(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

void PulseConnection::subscribeCallback(pa_context*, int eventType, unsigned, void* userData)
{
    auto* self = static_cast<PulseConnection*>(userData);
    // Other facilities are dropped here, so only changes of the server's defaults reach the
    // handler.
    if ((eventType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (!self->serverChangeHandler_) return;
    // A failure here only means the stream keeps its current source.
    TVCatchException([&] { self->serverChangeHandler_(); }, nullptr);
}

void PulseConnection::onServerChange(std::function<void()> handler)
{
    serverChangeHandler_ = std::move(handler);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t i, void* u) {
            subscribeCallback(c, static_cast<int>(t), i, u);
        },
        this);
    // The subscription is not waited for and its reference is dropped at once. If it fails,
    // nothing reports it and the handler never runs.
    pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (op) pa_operation_unref(op);
}

} // namespace talvoro::pulse
