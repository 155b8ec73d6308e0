// One job kind's thread: runs the job the network side started, frame after frame, and publishes its state.
#pragma once

#include "jobhub.h"
#include "jobsettings.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ombrix::jobs {

// The thread of one job kind. Its public members are called from the network thread and only take a short lock;
// the job itself runs on the kind's own thread, which lives as long as the runner.
class JobRunner
{
public:
    using Report = std::function<void(bool isError, const std::string &text)>;
    JobRunner(JobKind kind, const ServerConfig &config, Report report);
    ~JobRunner(); // quit()
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    // Ends the running job after its current frame and starts this one for `owner` (the requester's
    // number); counts start from 0. The owner of the job this one replaced when that was someone else's,
    // else 0.
    std::uint64_t start(std::shared_ptr<const JobPlan> plan, std::uint64_t owner = 0);
    // Ends the running job after its current frame; counts, last file and result stay.
    void stop();
    void setSpeed(bool speed, bool superSpeed);
    bool running() const;
    JobHub::Snapshot snapshot() const;
    // Stops the job and ends the thread.
    void quit();

private:
    void threadMain();
    void runJob(const std::shared_ptr<const JobPlan> &plan, std::uint64_t generation);
    void runFrames(const std::shared_ptr<const JobPlan> &plan, std::uint64_t generation);
    void stopWithError(std::uint64_t generation, const std::string &text);
    bool current(std::uint64_t generation) const; // under no lock
    // Counts the frame and makes `result` the kind's newest (unless super speed is on); false when not published.
    bool publish(std::uint64_t generation, const std::string &file, std::shared_ptr<ResultArrays> result,
                 const std::optional<double> &transmission, const std::string &chiFile);

    const JobKind m_kind;
    const ServerConfig &m_config;
    const Report m_report;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // Commands: each start or stop begins a new generation; a job runs while its generation is the current one.
    std::uint64_t m_generation = 0;
    std::shared_ptr<const JobPlan> m_pending;
    bool m_quit = false;
    std::uint64_t m_owner = 0;
    // State shown to the clients.
    bool m_running = false, m_speed = false, m_superSpeed = false;
    std::string m_path, m_imageFile, m_chiFile;
    std::uint64_t m_total = 0, m_all = 0;
    std::optional<double> m_transmission;
    std::shared_ptr<const ResultArrays> m_result;
    double m_lastTimestamp = 0;

    std::thread m_thread;
};

} // namespace ombrix::jobs
