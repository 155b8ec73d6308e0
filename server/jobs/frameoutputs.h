// The files a job writes for its frames, in its output folder: the patterns as text tables or as rows of NeXus
// files, the χ profiles, cakes and normalised frames, and the multicolumn table. Used by one job thread.
#pragma once

#include "jobcorrections.h"
#include "nexusfiles.h"
#include "outputs.h"
#include "patterns.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::jobs {

// Where a frame comes from: the path shown for it (a frame file, or "STACK::[N]") and what its outputs are
// named after (empty: the frame file's name; see OutputNames).
struct FrameSource
{
    std::string path;
    std::string stem, series;
    std::size_t index = 0; // the frame's number in its stack
};

class FrameOutputs
{
public:
    FrameOutputs(std::shared_ptr<const JobPlan> plan, const ServerConfig &config);
    ~FrameOutputs();

    // Opens the output folder (at the job's first frame); "" or why it cannot be used.
    std::string open();
    bool isOpen() const { return m_folder.has_value(); }
    // The names of a frame's outputs.
    OutputNames names(const FrameSource &source) const;
    // The full path of the output `name`, for the clients.
    std::string path(const std::string &name) const;

    // The "#" header lines of a frame's tables (the description of the NeXus files): the frame, the geometry,
    // the settings of `settings` with the corrections applied, and the normalisation factor `nf`.
    std::vector<std::string> header(const std::string &framePath, const integrate::IntegrationSettings &settings,
                                    const JobCorrections &corrections, double nf) const;
    // The pattern of sector `sector` (none without slices); `header` as header() gives it.
    std::string pattern(const OutputNames &names, std::optional<std::size_t> sector, const FrameSource &source,
                        const Curve &curve, std::vector<std::string> header);
    std::string chiProfile(const OutputNames &names, const FrameSource &source, const Curve &curve,
                           std::vector<std::string> header);
    // The cake as a float32 EDF image with its axes in the header.
    std::string cake(const OutputNames &names, const integrate::Cake &cake, integrate::Unit unit,
                     const std::string &frameName);
    std::string normalised(const OutputNames &names, const NdArray &frame, const std::string &frameName);

    // Adds the frame's pattern to the multicolumn table, when the job has one.
    void addColumn(const std::string &stem, const Curve &curve);
    // Writes the multicolumn table when due (always with `force`, which also closes the NeXus files);
    // "" or the reason it failed.
    std::string flush(bool force);

private:
    std::string write(const std::string &name, std::string_view bytes);
    std::string writeRow(const std::string &name, const FrameSource &source, const Curve &curve,
                         const nexus::RadialAxis &axis, const std::vector<std::string> &header);
    std::string refusedName(const std::string &name) const;

    std::shared_ptr<const JobPlan> m_plan;
    const ServerConfig &m_config;
    std::optional<OutputFolder> m_folder;
    std::optional<NexusFiles> m_nexus; // with NeXus outputs, beside m_folder
    std::string m_maskChecksum;        // for the NeXus files' notes: a pass over the mask, once per job
    std::optional<MulticolumnTable> m_multicolumn;
};

} // namespace ombrix::jobs
