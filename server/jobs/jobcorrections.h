// Reading a job's correction frames when it starts: the mean darks of the sample and the background, the flood,
// and the mean background frame with its monitor and transmission.
#pragma once

#include "jobsettings.h"
#include "ndarray.h"

#include <functional>
#include <optional>
#include <string>

namespace ombrix::jobs {

struct JobCorrections
{
    NdArray darkSample, darkBackground, flood, background; // empty: none
    double backgroundMonitor = 1;                          // with "Monitor" normalisation
    std::optional<double> backgroundTransmission;
};

// Reads the corrections `plan` names into `out`; "" or the error that stops the job (kStopped when `cancelled`
// says so between two files).
std::string loadCorrections(const JobPlan &plan, const ServerConfig &config, const BeamlineKeys &keys,
                            const std::function<bool()> &cancelled, JobCorrections &out);

} // namespace ombrix::jobs
