// What happens to one frame of a job: read checks, integration with the job's integrators, normalisation,
// background and factors, and the output files.
#pragma once

#include "frameoutputs.h"
#include "jobintegrators.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

struct FrameOutcome
{
    enum class Status
    {
        Done,    // integrated, outputs written
        Skipped, // this frame cannot be used; the job goes on
        Fatal    // the job cannot go on
    };
    Status status = Status::Done;
    Curve shown;                        // the pattern for the clients (the first sector with slices)
    bool showable = true;               // false when every intensity is ≤ 0: the client would drop it
    std::optional<double> transmission; // SAXS, when the header gives it
    std::string chiFile;                // the 1-D file of `shown`
    std::vector<FrameWarning> warnings;
    std::string error; // Fatal
};

// Holds a job's corrections, its integrators (built at its first frame, whose shape they take) and its outputs.
// Used by one job thread only.
class FrameProcessor
{
public:
    // `cancelled` tells long steps (correction files, set-ups) that the job is being stopped.
    FrameProcessor(std::shared_ptr<const JobPlan> plan, const ServerConfig &config, std::function<bool()> cancelled);
    ~FrameProcessor();

    // Reads the dark, flood and background frames; "" or the error that stops the job (kStopped when
    // the job was stopped meanwhile).
    std::string loadCorrections();
    // `multicolumn`: add the pattern to the multicolumn table (off with super speed).
    FrameOutcome process(const FrameSource &source, const framekit::Image &image, bool multicolumn);
    // Writes the multicolumn table when due (always with `force`); "" or the reason it failed.
    std::string flush(bool force);

private:
    // The frame when the job can integrate it (setting the job up at its first frame); else the outcome says
    // why not.
    const NdArray *usableFrame(const framekit::Image &image, const std::string &name, FrameOutcome &out);
    double monitor(const framekit::Header &header, const std::string &what, std::vector<FrameWarning> &warnings) const;
    Factors factorsOf(const framekit::Header &header, FrameOutcome &out) const;
    // Integrates, normalises and combines the frame with integrator `k`; nothing when it cannot be integrated.
    // `empty` says why the pattern holds no pixel, if so.
    std::optional<Curve> result(std::size_t k, const NdArray &frame, double nf, const Factors &factors,
                                const std::string &name, FrameOutcome &out, std::optional<std::string> &empty) const;
    // The χ profile, cake and normalised frame the request asks for; "" or the error that stops the job.
    std::string writeExtras(const OutputNames &names, const FrameSource &source, const NdArray &frame, double nf,
                            const Factors &factors, const std::vector<std::string> &header, const std::string &name);

    std::shared_ptr<const JobPlan> m_plan;
    const ServerConfig &m_config;
    BeamlineKeys m_keys;
    JobCorrections m_corrections;
    std::function<bool()> m_cancelled;
    FrameOutputs m_outputs;
    std::optional<JobIntegrators> m_int;
};

} // namespace ombrix::jobs
