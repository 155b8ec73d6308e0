// The build information of this build, written by CMake from the source revision (buildinfo.cmake).
#pragma once

#include "version.h"

namespace zeruva {

std::optional<Frozen> frozen();

} // namespace zeruva
