# ombrix_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test program per feature; every test runs without a display and with its own
# settings and runtime folders, so it never touches the user's real settings store.
function(ombrix_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    # A test is one file besides its helpers; in a batch, its class would be taken for a header's and its
    # anonymous-namespace members warned about.
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    ombrix_test_flags(${name})
    ombrix_test_pch(${name})
    # The Qt 5 build runs the same tests; its names carry a suffix so one CTest run can hold both builds.
    set(test_name ${name})
    if(OMBRIX_QT5)
        set(test_name ${name}_qt5)
    endif()
    add_test(NAME ${test_name} COMMAND ${name})
    set(home "${CMAKE_BINARY_DIR}/testhome/${name}")
    file(MAKE_DIRECTORY "${home}/runtime")
    file(CHMOD "${home}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${test_name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_RUNTIME_DIR=${home}/runtime;TMPDIR=${home}"
        TIMEOUT 300)
    if(ARG_LABELS)
        set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# ombrix_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(ombrix_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# Libraries without Qt skip the moc/uic/rcc passes.
function(ombrix_plain_library name)
    add_library(${name} STATIC ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# ombrix_add_picture_tool(<name> <sources...>)
# A program that renders pictures for docs/. No test runs one, so a build that checks a second Qt version
# (OMBRIX_QT_PARTS_ONLY) only builds it when asked to.
function(ombrix_add_picture_tool name)
    add_executable(${name} ${ARGN})
    if(OMBRIX_QT_PARTS_ONLY)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()
