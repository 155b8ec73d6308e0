#include "serverconfig.h"

namespace ombrix::jobs {

std::map<std::string, BeamlineKeys> ServerConfig::defaultBeamlines()
{
    // The keys ESRF-style EDF headers and Pilatus CBF headers commonly carry.
    const BeamlineKeys common{
        {"Monitor", "mon", "I0", "Flux"}, {"Transmission", "trans", "Tr"}, {"Diode", "pin", "I1"}};
    return {{"TARQ", common}, {"Marvek", common}, {"default", common}};
}

} // namespace ombrix::jobs
