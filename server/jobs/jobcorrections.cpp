/*
 * Averages the correction files of a plan one group after the other: sample dark, background dark,
 * flood, background. The first error ends the loading, and `out` then holds only the groups read
 * before it, so it is usable only when "" is returned.
 */
#include "jobcorrections.h"

#include "meanframe.h"

namespace ombrix::jobs {

std::string loadCorrections(const JobPlan &p, const ServerConfig &config, const BeamlineKeys &keys,
                            const std::function<bool()> &cancelled, JobCorrections &out)
{
    const std::size_t maxBytes = config.maxFrameBytes;
    MeanFrame dark = meanFrame(p.darkSample, "dark file", {}, maxBytes, cancelled);
    if (!dark.error.empty())
        return dark.error;
    out.darkSample = std::move(dark.mean);
    MeanFrame darkB = meanFrame(p.darkBackground, "background dark file", {}, maxBytes, cancelled);
    if (!darkB.error.empty())
        return darkB.error;
    out.darkBackground = std::move(darkB.mean);
    if (!p.flood.empty()) {
        MeanFrame flood = meanFrame({p.flood}, "flood file", {}, maxBytes, cancelled);
        if (!flood.error.empty())
            return flood.error;
        out.flood = std::move(flood.mean);
    }
    if (p.request.bkgCoef != 0 && !p.backgroundFiles.empty()) {
        // The order of the keys fixes the indices into headerMeans below: 0 monitor, 1
        // transmission, 2 diode.
        MeanFrame bkg = meanFrame(p.backgroundFiles, "background file", {keys.monitor, keys.transmission, keys.diode},
                                  maxBytes, cancelled);
        if (!bkg.error.empty())
            return bkg.error;
        out.background = std::move(bkg.mean);
        if (p.normalization == Normalization::Monitor)
            out.backgroundMonitor = bkg.headerMeans[0].value_or(1.0);
        out.backgroundTransmission = bkg.headerMeans[1];
        // Without a transmission in the headers it is derived as diode over monitor: means of 50
        // and 200 give 0.25. A missing or zero monitor leaves it unset.
        if (!out.backgroundTransmission && bkg.headerMeans[2] && bkg.headerMeans[0] && *bkg.headerMeans[0] != 0)
            out.backgroundTransmission = *bkg.headerMeans[2] / *bkg.headerMeans[0];
    }
    return {};
}

} // namespace ombrix::jobs
