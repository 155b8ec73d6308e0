/*
 * Routes each client message to the runner of its kind and keeps a bounded, numbered log of what
 * the runners report. handle() turns a "run" message into a checked plan before the runner sees
 * it, while stop and speed messages go straight through. Connections read the log by remembering
 * the last number they saw and asking for later ones; one mutex guards both the log and its
 * counter.
 */
#include "jobhub.h"

#include "jobrunner.h"
#include "jobsettings.h"
#include "safefile.h"

#include <deque>

namespace ombrix::jobs {

struct JobHub::Private
{
    ServerConfig config;
    mutable std::mutex eventMutex;
    std::deque<Event> events;
    std::uint64_t lastSeq = 0;
    // Declared last: their threads report into the members above until they end.
    std::unique_ptr<JobRunner> waxs, saxs;

    JobRunner &runner(JobKind kind) const { return kind == JobKind::Waxs ? *waxs : *saxs; }
    // The number is given under the lock, so events stand in the deque in rising order.
    void report(bool isError, const std::string &text, std::uint64_t recipient = 0)
    {
        std::lock_guard lock(eventMutex);
        events.push_back({++lastSeq, isError, text, recipient});
        // At least one event is kept even with maxEvents 0. With maxEvents 3, the fifth event
        // leaves numbers 3, 4 and 5.
        while (events.size() > std::max<std::size_t>(config.maxEvents, 1))
            events.pop_front();
    }
};

namespace {

// True for JSON true or a non-zero number; a missing key, null or a string such as "1" counts as
// false.
bool flag(const Json &m, const char *key)
{
    auto it = m.find(key);
    if (it == m.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    return it->is_number() && it->get<double>() != 0;
}

} // namespace

JobHub::JobHub(ServerConfig config) : d(std::make_unique<Private>())
{
    d->config = std::move(config);
    // Passes no recipient, so what the runners report goes to every connection; only the
    // replacement notice in handle() is addressed to one sender.
    auto report = [p = d.get()](bool isError, const std::string &text) { p->report(isError, text); };
    d->waxs = std::make_unique<JobRunner>(JobKind::Waxs, d->config, report);
    d->saxs = std::make_unique<JobRunner>(JobKind::Saxs, d->config, report);
}

JobHub::~JobHub()
{
    shutdown();
}

std::vector<std::string> JobHub::handle(JobKind kind, const Json &message, const Sender &sender)
{
    if (!message.is_object())
        return {};
    JobRunner &runner = d->runner(kind);
    // Tested before "stop" and the speeds, so a message that also holds those is treated as a run
    // request.
    if (message.contains("run")) {
        const bool run = flag(message, "run");
        const JobRequest request = readRequest(kind, message);
        if (!run) {
            // The client primes both kinds at every start-up: a running job must not notice.
            if (!runner.running())
                runner.setSpeed(request.speed, request.sspeed);
            return {};
        }
        auto plan = makePlan(request, d->config);
        if (auto *errors = std::get_if<std::vector<std::string>>(&plan))
            return *errors;
        auto started = std::make_shared<const JobPlan>(std::get<JobPlan>(std::move(plan)));
        // Copied now because `started` is moved into start(), and the notice below still needs the
        // folder.
        const std::string folder = started->folder;
        if (const std::uint64_t replaced = runner.start(std::move(started), sender.id))
            d->report(false,
                      std::string(kind == JobKind::Waxs ? "WAXS" : "SAXS") + ": your job was replaced by a job on " +
                          quoted(folder) + " that " + (sender.name.empty() ? "another client" : sender.name) +
                          " started",
                      replaced);
        return {};
    }
    if (flag(message, "stop")) {
        runner.stop();
        return {};
    }
    // Both flags are set together: {"speed": 1} alone also turns sspeed off.
    if (message.contains("speed") || message.contains("sspeed"))
        runner.setSpeed(flag(message, "speed"), flag(message, "sspeed"));
    return {};
}

JobHub::Snapshot JobHub::snapshot(JobKind kind) const
{
    return d->runner(kind).snapshot();
}

std::vector<JobHub::Event> JobHub::eventsAfter(std::uint64_t seq) const
{
    std::lock_guard lock(d->eventMutex);
    std::vector<Event> out;
    for (const Event &e : d->events)
        if (e.seq > seq)
            out.push_back(e);
    return out;
}

std::uint64_t JobHub::lastEventSeq() const
{
    std::lock_guard lock(d->eventMutex);
    return d->lastSeq;
}

// The destructor calls this again after an explicit shutdown, so quit() has to bear a second call.
void JobHub::shutdown()
{
    if (d->waxs)
        d->waxs->quit();
    if (d->saxs)
        d->saxs->quit();
}

} // namespace ombrix::jobs
