// Client lines at the server: any byte stream is cut into lines and read as requests without a fault; the
// job messages handed on are objects; and a reply built around whatever a line held is one strict JSON line
// (no NaN or infinity, no raw line break) that the client's shape rules take.
#include "fuzzcheck.h"
#include "reply.h"
#include "request.h"
#include "wire.h"

#include <cstdint>
#include <string>
#include <string_view>

using ombrix::fuzz::check;

using namespace ombrix;
using namespace ombrix::server;

namespace {

// The reply's text is checked by nlohmann's strict parser, which refuses NaN and Infinity.
void checkReply(const Json &state)
{
    std::array<KindInput, 2> kinds;
    kinds[0].snapshot.state = state;
    kinds[1].snapshot.state = Json::object();
    ConnectionMemory memory;
    memory.ownErrors.push_back(state.dump(-1, ' ', false, Json::error_handler_t::replace));
    const std::string line = buildReply(1.5, kinds, {{1, false, "warning"}}, true, memory);
    check(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
    check(line.find('\n') == line.size() - 1);
    const Json reply = Json::parse(line);
    check(reply.at("server").at("startedTimestamp") == 1.5);
    check(reply.at("waxs").is_object() && reply.at("saxs").is_object());
    check(reply.at("errors").is_array() && !reply.contains("warnings"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    wire::LineSplitter splitter(4096);
    splitter.append(input);
    std::string line;
    while (splitter.nextLine(line)) {
        const std::optional<Request> request = parseRequest(line);
        if (!request)
            continue;
        for (const auto &[kind, message] : request->jobs) {
            check(message.is_object());
            checkReply(message);
        }
    }
    return 0;
}
