# Rebuilds and the several configurations of the test command share compiled objects through ccache,
# when it is installed and no other launcher was chosen.
find_program(OMBRIX_CCACHE ccache)
if(OMBRIX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER ${OMBRIX_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${OMBRIX_CCACHE})
endif()
