# Rebuilds and the several configurations of the test command share compiled objects through ccache,
# when it is installed and no other launcher was chosen. ccache caches the compilations that use the test
# programs' precompiled header only with this sloppiness; no source of the project uses __DATE__ or __TIME__.
find_program(OMBRIX_CCACHE ccache)
if(OMBRIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(OMBRIX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${OMBRIX_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${OMBRIX_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${OMBRIX_CCACHE_LAUNCHER})
endif()
