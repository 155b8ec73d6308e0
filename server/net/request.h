// What one line from a client asks of the server: a state reply, a kill, and job messages per kind.
#pragma once

#include "jobhub.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::server {

struct Request
{
    bool state = false; // answer with one reply line
    bool kill = false;  // end the server
    // The "waxs" and "saxs" members that are objects, in the order they appear on the line.
    std::vector<std::pair<jobs::JobKind, Json>> jobs;
};

// Reads one received line (without its LF). Nothing for a line that is not a JSON object; members of the
// wrong type and unknown members are left out, so no line can make the server do more than its valid
// members ask. "state" and "kill" count when they are true or a non-zero number, as the client sends 1.
std::optional<Request> parseRequest(std::string_view line);

} // namespace ombrix::server
