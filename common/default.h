// Constants shared by the client and the integration server.
#pragma once

namespace ombrix {

inline constexpr const char *DEFAULT_HOST = "localhost";
inline constexpr int DEFAULT_PORT = 8587;
inline constexpr const char *MULTICOLUMN_NAME = "allfiles.out";
inline constexpr int MAX_THREADS = 50;

} // namespace ombrix
