/*
 * Runs the jobs of one kind on a thread of its own, one at a time: it follows the data folder,
 * processes each frame that appears and keeps the latest result for the clients. Callers hand over
 * a plan through m_pending and wake the thread; state shared between them is guarded by m_mutex. A
 * generation number, raised by start, stop and quit, is how a running job learns that it is out of
 * date, as it compares its own number between steps. A job goes on waiting for new frames until it
 * is stopped, replaced or fails.
 */
#include "jobrunner.h"

#include "folderwatcher.h"
#include "processor.h"
#include "safefile.h"
#include "stackfeed.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

namespace ombrix::jobs {

namespace {

double epochSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The frame for the clients: as read, with non-finite values as 0 so that its levels stay usable.
NdArray clientImage(const NdArray &frame)
{
    if (!dtypeIsFloat(frame.dtype()))
        return frame;
    NdArray out = frame;
    dispatchDType(frame.dtype(), [&](auto tag) {
        using T = decltype(tag);
        if constexpr (std::is_floating_point_v<T>) {
            const T *p = frame.data<T>();
            std::size_t i = 0;
            // Looks for the first non-finite value without writing, so a clean frame is returned
            // unchanged. For 3, NaN, 5, inf the search stops at index 1, and the loop below then
            // zeroes indices 1 and 3.
            while (i < frame.size() && std::isfinite(p[i]))
                ++i;
            if (i == frame.size())
                return;
            T *q = out.data<T>(); // detaches only now that a value must change
            for (; i < out.size(); ++i)
                if (!std::isfinite(q[i]))
                    q[i] = T(0);
        }
    });
    return out;
}

} // namespace

JobRunner::JobRunner(JobKind kind, const ServerConfig &config, Report report)
    : m_kind(kind), m_config(config), m_report(std::move(report)), m_thread([this] { threadMain(); })
{}

JobRunner::~JobRunner()
{
    quit();
}

// Replaces whatever is running or still pending and returns at once; the frames are handled on the
// runner's thread. The return value is the owner whose running job was displaced, or 0 if there
// was none or it was the caller's own.
std::uint64_t JobRunner::start(std::shared_ptr<const JobPlan> plan, std::uint64_t owner)
{
    std::uint64_t replaced = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_running && m_owner != owner)
            replaced = m_owner;
        m_owner = owner;
        // Makes current() false for the job in progress, which then winds up at its next check.
        ++m_generation;
        m_running = true;
        m_path = plan->request.path;
        m_speed = plan->request.speed;
        m_superSpeed = plan->request.speed && plan->request.sspeed;
        m_imageFile.clear();
        // The counts start again at 0, but m_result stays, so clients keep the last pattern until
        // the new job publishes one.
        m_total = m_all = 0;
        m_pending = std::move(plan);
    }
    m_wake.notify_all();
    return replaced;
}

void JobRunner::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // With nothing to stop, the generation stays untouched. Otherwise the job is marked as not
        // running at once, although its thread may still be finishing a frame.
        if (!m_running && !m_pending)
            return;
        ++m_generation;
        m_running = false;
        m_pending.reset();
    }
    m_wake.notify_all();
}

void JobRunner::setSpeed(bool speed, bool superSpeed)
{
    std::lock_guard lock(m_mutex);
    m_speed = speed;
    // Super speed holds only together with speed, the same rule that start applies.
    m_superSpeed = speed && superSpeed;
}

bool JobRunner::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

// Taken under one lock, so the counts, file names and result belong together. The result is handed
// out as a shared pointer, which keeps its arrays alive after a later frame replaces it.
JobHub::Snapshot JobRunner::snapshot() const
{
    std::lock_guard lock(m_mutex);
    JobHub::Snapshot s;
    s.state = Json::object();
    s.state["running"] = m_running;
    s.state["path"] = m_path;
    s.state["imageFile"] = m_imageFile;
    s.state["total"] = m_total;
    s.state["all"] = m_all;
    // The time stamp is 0 until the first result is published.
    s.state["timestamp"] = m_result ? m_result->timestamp : 0.0;
    s.state["chiFile"] = m_chiFile;
    if (m_transmission)
        s.state["transmission"] = *m_transmission;
    s.result = m_result;
    s.superSpeed = m_superSpeed;
    return s;
}

// The lock must be released before the join, because the runner needs the mutex to notice that it
// has to end. Calling this twice is harmless thanks to the joinable test, but it must not be
// called from the runner's own thread, which cannot join itself.
void JobRunner::quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        ++m_generation;
        m_running = false;
        m_pending.reset();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Locks m_mutex itself, so it must not be called with the lock held.
bool JobRunner::current(std::uint64_t generation) const
{
    std::lock_guard lock(m_mutex);
    return generation == m_generation && !m_quit;
}

void JobRunner::threadMain()
{
    for (;;) {
        std::shared_ptr<const JobPlan> plan;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers a plan that was set before the wait began, as well as spurious
            // wake-ups. Quitting takes precedence over a pending plan.
            m_wake.wait(lock, [this] { return m_quit || m_pending; });
            if (m_quit)
                return;
            plan = std::move(m_pending);
            m_pending.reset();
            // Read under the same lock as the plan, so the number surely belongs to this plan even
            // if another start follows at once.
            generation = m_generation;
        }
        runJob(plan, generation);
    }
}

// Records one processed frame and returns true only if its arrays became the current result;
// runFrames encodes payloads only in that case.
bool JobRunner::publish(std::uint64_t generation, const std::string &file, std::shared_ptr<ResultArrays> result,
                        const std::optional<double> &transmission, const std::string &chiFile)
{
    std::lock_guard lock(m_mutex);
    // After a plain stop m_running is false, so the frame that was being finished still counts; it
    // is turned away only when another job is running.
    if (generation != m_generation && m_running)
        return false; // a newer job took over while this frame was integrated
    ++m_total;
    m_imageFile = file;
    if (!result || m_superSpeed)
        return false; // no arrays, no new time stamp: only the counts move
    // Checked again here because speed may have been switched on after the image was prepared.
    if (m_speed)
        result->image = NdArray();
    // Keeps the stamps strictly rising even if the system clock is set back: with 1000.5 as the
    // last stamp and a clock at 1000.2, the new one is 1000.500001.
    result->timestamp = std::max(epochSeconds(), m_lastTimestamp + 1e-6);
    m_lastTimestamp = result->timestamp;
    m_chiFile = chiFile;
    m_transmission = transmission;
    m_result = std::move(result);
    return true;
}

void JobRunner::runJob(const std::shared_ptr<const JobPlan> &plan, std::uint64_t generation)
{
    // An exception that left the thread function would end the whole process, so both handlers
    // turn it into an error of this job.
    try {
        runFrames(plan, generation);
    } catch (const std::bad_alloc &) {
        // An allocation the estimate did not foresee: this job ends, the server and the other kind go on.
        stopWithError(generation, "the server ran out of memory");
    } catch (const std::exception &error) {
        stopWithError(generation, std::string("the job failed: ") + error.what());
    }
}

void JobRunner::stopWithError(std::uint64_t generation, const std::string &text)
{
    // Reported before the lock is taken, so the callback does not run with m_mutex held.
    m_report(true, (m_kind == JobKind::Waxs ? "WAXS: " : "SAXS: ") + text + "; the job is stopped");
    std::lock_guard lock(m_mutex);
    // If a newer job has started meanwhile, its running flag must stay set.
    if (generation == m_generation)
        m_running = false;
}

void JobRunner::runFrames(const std::shared_ptr<const JobPlan> &plan, std::uint64_t generation)
{
    std::set<std::string> warned; // one warning per kind of problem and job
    auto warn = [&](const FrameWarning &w) {
        if (warned.insert(w.kind).second)
            m_report(false, (m_kind == JobKind::Waxs ? "WAXS: " : "SAXS: ") + w.text);
    };
    auto fail = [&](const std::string &text) {
        // A step cut short by a stop has nothing to report.
        if (text != kStopped && current(generation))
            stopWithError(generation, text);
    };
    for (const std::string &w : plan->warnings)
        m_report(false, w);

    // The callback lets long steps inside the processor end early; they then return kStopped,
    // which `fail` passes over in silence.
    FrameProcessor processor(plan, m_config, [this, generation] { return !current(generation); });
    if (std::string error = processor.loadCorrections(); !error.empty())
        return fail(error);
    // Outputs never carry an image extension (the request check refuses one), except the EDF outputs and the
    // NeXus files, both named by their suffix.
    FolderWatcher watcher(plan->folder, m_config.stableFor,
                          [](const std::string &name) { return isOwnImageOutput(name) || isOwnNexusOutput(name); });
    StackFeed stacks;
    // "all": the frames seen so far, each frame of a stack one.
    auto countAll = [&] {
        std::lock_guard lock(m_mutex);
        // A stack file is taken out of the file count and replaced by its frames: 10 known files,
        // 2 of them stacks with 50 frames in all, give 10 - 2 + 50 = 58. The generation test keeps
        // an outdated job from overwriting the new job's count.
        if (generation == m_generation)
            m_all = watcher.known() - watcher.knownStacks() + stacks.frameCount();
    };

    // One frame (of a file or a stack) integrated, written and published; false when the job ended.
    auto take = [&](const FrameSource &source, const framekit::Image &image) {
        bool multicolumn = false, speed = false;
        {
            // The speed flags are copied once, so a change made during the integration does not
            // hold up the frame or need the lock.
            std::lock_guard lock(m_mutex);
            multicolumn = !m_superSpeed;
            speed = m_speed;
        }
        FrameOutcome outcome = processor.process(source, image, multicolumn);
        for (const FrameWarning &w : outcome.warnings)
            warn(w);
        // The error is reported first; the final flush then writes what earlier frames left, and
        // its own result is ignored.
        if (outcome.status == FrameOutcome::Status::Fatal) {
            fail(outcome.error);
            processor.flush(true);
            return false;
        }
        // The job goes on, but the frame is not published and so does not add to the total.
        if (outcome.status == FrameOutcome::Status::Skipped)
            return true;
        std::shared_ptr<ResultArrays> result;
        if (outcome.showable) {
            result = std::make_shared<ResultArrays>();
            result->x = std::move(outcome.shown.x);
            result->intensity = std::move(outcome.shown.intensity);
            result->sigma = std::move(outcome.shown.sigma);
            if (!speed)
                result->image = clientImage(*image.array);
            result->imageFile = source.path;
            result->chiFile = outcome.chiFile;
            result->transmission = outcome.transmission;
        }
        // A second pointer is kept because publish takes over the first. Without a showable
        // pattern both are null, and publish still counts the frame.
        std::shared_ptr<const ResultArrays> published = result;
        if (!publish(generation, source.path, std::move(result), outcome.transmission, outcome.chiFile))
            published.reset();
        if (std::string error = processor.flush(false); !error.empty()) {
            fail(error);
            return false;
        }
        // Encode the payloads now while the job has time, so the network thread finds them ready; under a
        // backlog the next frame comes first and the (at most one per second) reply pays instead.
        if (published && !watcher.ready() && !stacks.hasFrame()) {
            published->data1dPayloads();
            published->imagePayload();
        }
        return true;
    };

    while (current(generation)) {
        if (!watcher.poll()) {
            // Leaves by break, not return, so that the final flush after the loop still runs.
            fail("the data folder " + quoted(plan->folder) + " has disappeared");
            break;
        }
        countAll();
        // Takes the ready files until none is left, checking before each whether the job is still
        // wanted.
        while (current(generation)) {
            std::optional<std::string> path = watcher.next();
            if (!path)
                break;
            if (StackFeed::isStack(*path)) {
                if (std::string error = stacks.update(*path); !error.empty()) {
                    // A deleted stack is dropped from the count. One that still exists is tried
                    // again later, and the warning comes only once retry refuses another attempt.
                    if (!std::filesystem::exists(*path))
                        watcher.forget(*path);
                    else if (!watcher.retry(*path, m_config.stableFor, m_config.giveUpAfter))
                        warn({"unreadable stack", "the stack " +
                                                      quoted(std::filesystem::path(*path).filename().string()) +
                                                      " cannot be read (" + withoutQuotations(error) + "); skipped"});
                }
                countAll();
                // Runs even after a failed update, so frames already queued are still processed.
                while (stacks.hasFrame() && current(generation)) {
                    StackFeed::Frame frame = stacks.next();
                    if (!frame.error.empty()) {
                        warn({"unreadable", "the frame " + jobs::quoted(frame.address) + " cannot be read (" +
                                                withoutQuotations(frame.error) + "); skipped"});
                        continue;
                    }
                    // On false, `take` has already dealt with the error, so the job ends here
                    // without the final flush below.
                    if (!take({frame.address, frame.stem, frame.series, frame.index}, frame.image))
                        return;
                }
                continue;
            }
            framekit::OpenResult opened = openFrame(*path, m_config.maxFrameBytes);
            // The existence test follows the failed open, so a file deleted in between is
            // forgotten instead of being retried and reported as damaged.
            if (!opened && !std::filesystem::exists(*path)) {
                watcher.forget(*path); // deleted before it was read: not a frame of this job any more
                continue;
            }
            if (!opened) {
                // Not whole yet, or damaged: wait for the writer, then give up on it.
                if (!watcher.retry(*path, m_config.stableFor, m_config.giveUpAfter))
                    warn({"unreadable", "the frame " + quoted(std::filesystem::path(*path).filename().string()) +
                                            " cannot be read (" + opened.error + "); skipped"});
                continue;
            }
            if (!take(FrameSource{*path, {}, {}, 0}, *opened.image))
                return;
        }
        for (const auto &[master, reason] : stacks.overdue(m_config.giveUpAfter))
            warn({"missing data file", "the master file " + quoted(std::filesystem::path(master).filename().string()) +
                                           " links a data file that is missing or cannot be read (" +
                                           withoutQuotations(reason) + "); its frames are left out until it can be"});
        // Also called in rounds that brought no frame, so pending output does not depend on the
        // next frame to get its turn.
        if (std::string error = processor.flush(false); !error.empty())
            return fail(error);
        watcher.wait(m_config.pollInterval);
    }
    // Reached after a stop or when the folder has gone. The job is ending anyway, so a failed
    // write is only a warning.
    if (std::string error = processor.flush(true); !error.empty())
        warn({"write", error});
}

} // namespace ombrix::jobs
