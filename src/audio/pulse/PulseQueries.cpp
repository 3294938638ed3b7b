/*
 * Turns libpulse's callback-driven information requests into blocking calls. Each function builds
 * a State derived from Request on its own stack, takes the loop lock, sends the request with that
 * State as user data and sleeps in waitFor. The reply callback runs on the event thread with the
 * lock held, fills in the State and signals. Afterwards the function reads the State's flags to
 * decide between returning and throwing PulseError(query). Because the State lives on the stack,
 * waitFor must not return while the callback could still run.
 */
#include "audio/pulse/PulseQueries.h"

#include "exception_shim/TVExceptionCatcher.h"

#include <pulse/pulseaudio.h>

namespace talvoro::pulse {
namespace {

// These are the flags shared by every query's State; connection lets a captureless reply callback
// reach signal().
struct Request {
    PulseConnection* connection = nullptr;
    bool failed = false;
};

// Runs a reply callback's body so that nothing throws into libpulse; a body
// that throws (out of memory) fails the request.
template <typename Body>
void guarded(Request& request, Body body)
{
    // TVCatchException returning false means the body threw.
    if (!TVCatchException(body, nullptr)) request.failed = true;
}

SourceInfo toSourceInfo(const pa_source_info& info)
{
    SourceInfo out;
    // A null name becomes empty, and a missing description falls back to the name.
    out.name = info.name ? info.name : "";
    out.description = info.description ? info.description : out.name;
    out.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    out.sampleRate = static_cast<int>(info.sample_spec.rate);
    out.channels = info.sample_spec.channels;
    for (int i = 0; i < info.channel_map.channels; ++i) out.channelPositions.push_back(info.channel_map.map[i]);
    return out;
}

} // namespace

ServerInfo queryServerInfo(PulseConnection& connection)
{
    struct State : Request {
        ServerInfo info;
        bool answered = false;
    } state;
    state.connection = &connection;
    LoopLock lock(connection);
    pa_operation* op = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userData) {
            auto* s = static_cast<State*>(userData);
            guarded(*s, [&] {
                // With a null info, answered stays false and the call throws after the wait.
                if (!info) return;
                s->info.defaultSinkName = info->default_sink_name ? info->default_sink_name : "";
                s->info.defaultSourceName = info->default_source_name ? info->default_source_name : "";
                s->answered = true;
            });
            // signal is called outside guarded, so the waiter wakes even when filling in threw.
            s->connection->signal();
        },
        &state);
    if (!op) throw PulseError(PulseError::Step::query, connection.errorCode(), "server information");
    connection.waitFor(op);
    if (!state.answered || state.failed)
        throw PulseError(PulseError::Step::query, connection.errorCode(), "server information");
    return state.info;
}

std::vector<SourceInfo> querySources(PulseConnection& connection)
{
    struct State : Request {
        std::vector<SourceInfo> sources;
        bool done = false;
    } state;
    state.connection = &connection;
    LoopLock lock(connection);
    pa_operation* op = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* userData) {
            auto* s = static_cast<State*>(userData);
            // The list callback runs once per source with eol 0. It then runs once more with eol 1
            // at the end, or negative on failure, and only that last call signals.
            if (eol < 0) s->failed = true;
            if (eol != 0) {
                s->done = true;
                s->connection->signal();
                return;
            }
            guarded(*s, [&] { if (info) s->sources.push_back(toSourceInfo(*info)); });
        },
        &state);
    if (!op) throw PulseError(PulseError::Step::query, connection.errorCode(), "source list");
    connection.waitFor(op);
    // Checking !done catches a wait that ended because the context died and the operation was
    // cancelled before the end-of-list call.
    if (state.failed || !state.done) throw PulseError(PulseError::Step::query, connection.errorCode(), "source list");
    return state.sources;
}

std::optional<SourceInfo> querySource(PulseConnection& connection, const std::string& name)
{
    struct State : Request {
        std::optional<SourceInfo> source;
        bool noEntity = false;
    } state;
    state.connection = &connection;
    LoopLock lock(connection);
    pa_operation* op = pa_context_get_source_info_by_name(
        connection.context(), name.c_str(),
        [](pa_context* context, const pa_source_info* info, int eol, void* userData) {
            auto* s = static_cast<State*>(userData);
            if (eol < 0) {
                // An unknown name is not an error: noEntity is set instead of failed, and the
                // function returns an empty optional.
                if (pa_context_errno(context) == PA_ERR_NOENTITY) s->noEntity = true;
                else s->failed = true;
            }
            // The source is stored only when eol is 0, so the terminating call cannot touch a
            // source already found.
            guarded(*s, [&] { if (info && eol == 0) s->source = toSourceInfo(*info); });
            if (eol != 0) s->connection->signal();
        },
        &state);
    if (!op) throw PulseError(PulseError::Step::query, connection.errorCode(), "source information");
    connection.waitFor(op);
    if (state.failed) throw PulseError(PulseError::Step::query, connection.errorCode(), "source information");
    return state.source;
}

std::optional<std::string> querySinkMonitor(PulseConnection& connection, const std::string& sinkName)
{
    struct State : Request {
        std::optional<std::string> monitor;
    } state;
    state.connection = &connection;
    LoopLock lock(connection);
    pa_operation* op = pa_context_get_sink_info_by_name(
        connection.context(), sinkName.c_str(),
        [](pa_context* context, const pa_sink_info* info, int eol, void* userData) {
            auto* s = static_cast<State*>(userData);
            // As in querySource, PA_ERR_NOENTITY for an unknown sink yields an empty result rather
            // than a throw.
            if (eol < 0 && pa_context_errno(context) != PA_ERR_NOENTITY) s->failed = true;
            guarded(*s, [&] {
                // A sink whose monitor name is null or empty gives no monitor.
                if (info && eol == 0 && info->monitor_source_name && *info->monitor_source_name)
                    s->monitor = std::string(info->monitor_source_name);
            });
            if (eol != 0) s->connection->signal();
        },
        &state);
    if (!op) throw PulseError(PulseError::Step::query, connection.errorCode(), "sink information");
    connection.waitFor(op);
    // Only a reported error throws here; a wait that ended with no reply at all returns an empty
    // optional.
    if (state.failed) throw PulseError(PulseError::Step::query, connection.errorCode(), "sink information");
    return state.monitor;
}

} // namespace talvoro::pulse
