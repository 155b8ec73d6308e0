// The jobs of the integration server: one per kind (WAXS, SAXS), each watching its data folder on its own thread.
//
// Names follow the interfaces agreed for the server; everything lives in namespace ombrix::jobs. ResultArrays is
// declared in resultarrays.h; its data1d payloads are data1dPayloads() (three strings: x, I, σ).
#pragma once

#include "resultarrays.h"
#include "serverconfig.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix {
using Json = nlohmann::ordered_json; // the same alias as the wire library's
}

namespace ombrix::jobs {

enum class JobKind
{
    Waxs,
    Saxs
};
// "waxs" / "saxs": the member name of the kind on the wire.
const char *jobKindName(JobKind kind);

// Who sent a job message: a number that tells requesters apart (0: nobody in particular) and how they are
// named to others.
struct JobSender
{
    std::uint64_t id = 0;
    std::string name;
};

// Owns both jobs; every member may be called from the network thread and never waits for an integration.
class JobHub
{
public:
    explicit JobHub(ServerConfig config);
    ~JobHub(); // shutdown()
    JobHub(const JobHub &) = delete;
    JobHub &operator=(const JobHub &) = delete;

    using Sender = JobSender;
    // One job message of a kind: a full request ("run" 1 starts, "run" 0 only stores the settings while no job of
    // the kind runs), {"stop": 1}, or {"speed": .., "sspeed": ..}. Returns the error texts this message caused,
    // meant for the sender only; a "run" 1 with errors leaves the kind idle. A "run" 1 that replaces a job
    // another sender started leaves that sender one warning event. Checking a request reads the files it
    // names: call this off the thread that serves clients.
    std::vector<std::string> handle(JobKind kind, const Json &message, const Sender &sender = {});

    struct Snapshot
    {
        // "running", "path", "imageFile", "total", "all", "timestamp" (of `result`, 0 before the first),
        // "chiFile" and "transmission" (when known): the job state without its arrays.
        Json state;
        std::shared_ptr<const ResultArrays> result; // the newest result, or null
        bool superSpeed = false;                    // send no arrays at all
    };
    Snapshot snapshot(JobKind kind) const;

    // Errors and warnings raised by running jobs, for every connection, numbered from 1 upwards.
    struct Event
    {
        std::uint64_t seq;
        bool isError;
        std::string text;
        std::uint64_t recipient = 0; // a Sender id, or 0 for every connection
    };
    // The events numbered above `seq` that are still kept (the newest ServerConfig::maxEvents).
    std::vector<Event> eventsAfter(std::uint64_t seq) const;
    // The number of the newest event so far (0 before any): where a new connection starts.
    std::uint64_t lastEventSeq() const;

    // Stops both jobs after the frames in progress and waits for their threads.
    void shutdown();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ombrix::jobs
