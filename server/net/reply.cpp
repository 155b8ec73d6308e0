#include "reply.h"

#include "wire.h"

#include <algorithm>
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

// A job state's text, with the arrays of the result spliced in as they are: payloads are base64, which
// JSON carries without escapes, so megabytes of image are copied once instead of going through a JSON
// value and the writer.
std::string jobStateText(const KindInput &input, bool arraysAllowed, double &sentTimestamp)
{
    Json state = input.snapshot.state.is_object() ? input.snapshot.state : Json::object();
    const jobs::ResultArrays *result = input.encoded.get();
    const bool withArrays = arraysAllowed && result && !input.snapshot.superSpeed && result->timestamp > sentTimestamp;
    if (withArrays) {
        describeResult(state, *result);
        sentTimestamp = result->timestamp;
    } else {
        state["timestamp"] = sentTimestamp;
    }
    dropNonFinite(state);
    std::string text = wire::toJsonText(state);
    if (!withArrays)
        return text;

    const std::vector<std::string> &data1d = result->data1dPayloads();
    const std::string &image = result->imagePayload();
    std::size_t size = text.size() + image.size() + 64;
    for (const std::string &payload : data1d)
        size += payload.size() + 4;
    text.pop_back(); // the closing brace
    text.reserve(size);
    text += text.size() > 1 ? ", \"data1d\": [" : "\"data1d\": [";
    for (std::size_t i = 0; i < data1d.size(); ++i) {
        text += i ? ", \"" : "\"";
        text += data1d[i];
        text += '"';
    }
    text += ']';
    if (!image.empty()) {
        text += ", \"image\": \"";
        text += image;
        text += '"';
    }
    text += '}';
    return text;
}

} // namespace

void ConnectionMemory::addOwnError(std::string text)
{
    if (text.size() > kMaxErrorBytes) {
        text.resize(kMaxErrorBytes);
        text += "...";
    }
    if (ownErrors.size() < kMaxOwnErrors && std::find(ownErrors.begin(), ownErrors.end(), text) == ownErrors.end())
        ownErrors.push_back(std::move(text));
}

std::string buildReply(double startedTimestamp, const std::array<KindInput, 2> &kinds,
                       const std::vector<jobs::JobHub::Event> &events, bool arraysAllowed, ConnectionMemory &memory)
{
    std::string line = "{\"server\": " + wire::toJsonText(Json{{"startedTimestamp", startedTimestamp}});
    for (const jobs::JobKind kind : {jobs::JobKind::Waxs, jobs::JobKind::Saxs}) {
        const auto index = std::size_t(kind);
        line += ", \"";
        line += jobs::jobKindName(kind);
        line += "\": ";
        line += jobStateText(kinds[index], arraysAllowed, memory.sentTimestamp[index]);
    }

    std::vector<std::string> errors = std::move(memory.ownErrors);
    memory.ownErrors.clear();
    std::vector<std::string> warnings = std::move(memory.heldWarnings);
    memory.heldWarnings.clear();
    for (const jobs::JobHub::Event &event : events) {
        if (event.seq <= memory.lastEventSeq)
            continue;
        memory.lastEventSeq = event.seq;
        if (event.recipient != 0 && event.recipient != memory.id)
            continue; // meant for another connection
        (event.isError ? errors : warnings).push_back(event.text);
    }
    if (!errors.empty()) {
        line += ", \"errors\": " + wire::toJsonText(Json(errors));
        memory.heldWarnings = std::move(warnings);
    } else if (!warnings.empty()) {
        line += ", \"warnings\": " + wire::toJsonText(Json(warnings));
    }
    line += "}\r\n";
    return line;
}

} // namespace ombrix::server
