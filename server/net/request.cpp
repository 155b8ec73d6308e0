/*
 * Turns one received line into a Request: the line is parsed as JSON, the two flags are read by
 * value, and the object members that name a job kind are moved out of the parsed message.
 */
#include "request.h"

#include "requestkeys.h"
#include "wire.h"

namespace ombrix::server {

namespace {

// Strings, null, arrays and objects count as unset: "kill": "1" does not end the server, while
// "kill": 1 or true does.
bool isSet(const Json &object, const char *member)
{
    const auto it = object.find(member);
    if (it == object.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    // NaN is not zero, but a request that says "state": NaN means nothing sensible: ignore it.
    return it->is_number() && it->get<double>() != 0.0 && it->get<double>() == it->get<double>();
}

} // namespace

std::optional<Request> parseRequest(std::string_view line)
{
    std::optional<Json> message = wire::parseLine(line);
    if (!message || !message->is_object())
        return std::nullopt;
    Request request;
    request.state = isSet(*message, "state");
    request.kill = isSet(*message, "kill");
    for (auto &[key, value] : message->items()) {
        if (!value.is_object())
            continue;
        if (key == request::waxs)
            request.jobs.emplace_back(jobs::JobKind::Waxs, std::move(value));
        else if (key == request::saxs)
            request.jobs.emplace_back(jobs::JobKind::Saxs, std::move(value));
    }
    return request;
}

} // namespace ombrix::server
