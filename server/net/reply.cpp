#include "reply.h"

#include "wire.h"

#include <cmath>

namespace ombrix::server {

namespace {

// The client reads strict JSON best; a NaN in a job state (a transmission nobody could compute) would
// also turn the whole line into one the client skips. Such members are left out; inside arrays they
// become null, which keeps the positions.
void dropNonFinite(Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_number_float() && !std::isfinite(it->get<double>())) {
                it = value.erase(it);
                continue;
            }
            dropNonFinite(*it);
            ++it;
        }
    } else if (value.is_array()) {
        for (Json &element : value) {
            if (element.is_number_float() && !std::isfinite(element.get<double>()))
                element = nullptr;
            else
                dropNonFinite(element);
        }
    }
}

// The fields of the state that describe a result, taken from the result whose arrays go out: while a
// newer one is being encoded, the title and file name must still match the pattern sent.
void describeResult(Json &state, const jobs::ResultArrays &result)
{
    state["timestamp"] = result.timestamp;
    state["imageFile"] = result.imageFile;
    state["chiFile"] = result.chiFile;
    if (result.transmission)
        state["transmission"] = *result.transmission;
    else
        state.erase("transmission");
}

Json jobState(const KindInput &input, bool arraysAllowed, double &sentTimestamp)
{
    Json state = input.snapshot.state.is_object() ? input.snapshot.state : Json::object();
    const jobs::ResultArrays *result = input.encoded.get();
    if (arraysAllowed && result && !input.snapshot.superSpeed && result->timestamp > sentTimestamp) {
        describeResult(state, *result);
        state["data1d"] = result->data1dPayloads();
        const std::string &image = result->imagePayload();
        if (!image.empty())
            state["image"] = image;
        sentTimestamp = result->timestamp;
    } else {
        state["timestamp"] = sentTimestamp;
    }
    dropNonFinite(state);
    return state;
}

} // namespace

std::string buildReply(double startedTimestamp, const std::array<KindInput, 2> &kinds,
                       const std::vector<jobs::JobHub::Event> &events, bool arraysAllowed, ConnectionMemory &memory)
{
    Json reply = Json::object();
    reply["server"] = Json{{"startedTimestamp", startedTimestamp}};
    for (const jobs::JobKind kind : {jobs::JobKind::Waxs, jobs::JobKind::Saxs}) {
        const auto index = std::size_t(kind);
        reply[jobs::jobKindName(kind)] = jobState(kinds[index], arraysAllowed, memory.sentTimestamp[index]);
    }

    std::vector<std::string> errors = std::move(memory.ownErrors);
    memory.ownErrors.clear();
    std::vector<std::string> warnings = std::move(memory.heldWarnings);
    memory.heldWarnings.clear();
    for (const jobs::JobHub::Event &event : events) {
        if (event.seq <= memory.lastEventSeq)
            continue;
        (event.isError ? errors : warnings).push_back(event.text);
        memory.lastEventSeq = event.seq;
    }
    if (!errors.empty()) {
        reply["errors"] = errors;
        memory.heldWarnings = std::move(warnings);
    } else if (!warnings.empty()) {
        reply["warnings"] = warnings;
    }
    return wire::encodeLine(reply);
}

} // namespace ombrix::server
