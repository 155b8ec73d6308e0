// The reply to a state request, assembled for one connection from the jobs' snapshots.
#pragma once

#include "jobhub.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::server {

// What a connection has been sent so far, so that arrays and messages go to it once.
struct ConnectionMemory
{
    // The connection's number: events addressed to another number are not for it.
    std::uint64_t id = 0;
    // Per kind (index = JobKind): the time stamp of the last result whose arrays this connection got.
    std::array<double, 2> sentTimestamp{0.0, 0.0};
    // The newest job event already delivered (or older than the connection).
    std::uint64_t lastEventSeq = 0;
    // Errors caused by this connection's own job messages, for its next reply: each distinct text once,
    // at most kMaxOwnErrors of them (addOwnError keeps to that).
    std::vector<std::string> ownErrors;
    static constexpr std::size_t kMaxOwnErrors = 16;
    static constexpr std::size_t kMaxErrorBytes = 4096;
    void addOwnError(std::string text);
    // Warnings held back because the reply that found them carried errors: the client shows warnings only
    // when a line has no errors.
    std::vector<std::string> heldWarnings;
};

// One job kind as the reply sees it.
struct KindInput
{
    jobs::JobHub::Snapshot snapshot;
    // The newest result of this kind whose payloads are encoded already (so attaching them costs a copy);
    // it may be older than snapshot.result while the newest is being encoded. Null when none.
    std::shared_ptr<const jobs::ResultArrays> encoded;
};

// The reply line (JSON, CR LF) for one connection: "server" with "startedTimestamp", "waxs" and "saxs"
// job states, then "errors" and "warnings" when there are any. A job state carries the arrays of
// `encoded` when `arraysAllowed`, super speed is off and the connection has not had them; otherwise its
// "timestamp" is the one of the last arrays this connection got, so the client never takes a newer time
// stamp without arrays. Updates `memory` with what was sent. No NaN or infinity goes out.
std::string buildReply(double startedTimestamp, const std::array<KindInput, 2> &kinds,
                       const std::vector<jobs::JobHub::Event> &events, bool arraysAllowed, ConnectionMemory &memory);

} // namespace ombrix::server
