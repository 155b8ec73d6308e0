// How many more descriptors the process may open. The listener stops accepting while few are left: at the
// limit every accept fails at once, and Qt's listener retries it for as long as the backlog holds clients,
// which spins the network thread.
#pragma once

#include <cstddef>

namespace ombrix::server {

// The descriptor limit minus the descriptors open now (0 when they cannot be counted: none is left).
std::size_t freeDescriptors();

} // namespace ombrix::server
