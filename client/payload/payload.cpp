// Placeholder until the image, correction and mask-file layers land: requests travel unchanged and
// results are not decoded.
#include "payload.h"

namespace ombrix::payload {

void packPoni(Json &) {}
void packSpline(Json &) {}
void packMask(Json &, const std::string &, const std::string &) {}
std::optional<std::string> getMask(const std::string &, const std::string &, const std::string &)
{
    return std::nullopt;
}
void azimuth(Json &, const std::string &, const std::string &) {}

void prepareRequest(Json &params, const std::string &jobKind, const std::string &beamline)
{
    packPoni(params);
    packSpline(params);
    packMask(params, jobKind, beamline);
    azimuth(params, jobKind, beamline);
}

Result unpackResponseArrays(Json state, const std::string &, const std::string &)
{
    return Result{std::move(state), std::nullopt, std::nullopt};
}

} // namespace ombrix::payload
