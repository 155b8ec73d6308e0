# Writes the build information (frozen.cpp) from the git revision of SOURCE_DIR. Run by the build at every
# build; configure_file leaves the output untouched while the revision is the same, so nothing recompiles.
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT, OMBRIX_VERSION_URL, OMBRIX_DOWNLOAD_URL.
set(ENV{TZ} UTC)
set(OMBRIX_HG_HASH "")
set(commit_date "")
set(build_number 0)
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE rev RESULT_VARIABLE rev_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rev_failed AND rev MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${rev}" 0 12 OMBRIX_HG_HASH)
        # The version names the day of the commit (UTC) and counts the commits up to it.
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" log -1 --format=%cd --date=format-local:%Y.%m.%d
                        OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-list --count HEAD
                        OUTPUT_VARIABLE build_number OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT commit_date MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    string(TIMESTAMP commit_date "%Y.%m.%d" UTC)
endif()
if(NOT build_number MATCHES "^[0-9]+$")
    set(build_number 0)
endif()
# Whole numbers: no leading zeros in month and day.
string(REPLACE "." ";" parts "${commit_date}")
set(numbers "")
foreach(part IN LISTS parts)
    math(EXPR part "${part} + 0")
    list(APPEND numbers ${part})
endforeach()
list(APPEND numbers ${build_number})
list(JOIN numbers "." OMBRIX_VERSION_TEXT)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
