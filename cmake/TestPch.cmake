# One precompiled header for every test program: parsing the Qt and QtTest headers is a large part of a
# test's compilation, and there are about a hundred test programs in a build.
#
# GCC only takes a precompiled header into a compilation whose macros match the ones the header was made with,
# so every test program gets the same Qt modules (the defines they bring) and the same QtTest macros:
# QT_TESTCASE_BUILDDIR is one folder for the whole build (no test looks files up through it), and the per-folder
# QT_TESTCASE_SOURCEDIR, which no QtTest header reads, is dropped. CMake passes -Winvalid-pch, so with warnings
# as errors a header that GCC refuses fails the build instead of silently costing the time again.

set(OMBRIX_TEST_QT_MODULES Qt::Core Qt::Gui Qt::Widgets Qt::Network Qt::PrintSupport Qt::Test)
# The headers the test programs include most, not Qt's module headers: loading a header costs time in
# every compilation too, and the module headers are half again as large (measured on 16 test files:
# -10 %, though the plot tests, which need most of QtWidgets, compile slower).
set(OMBRIX_TEST_PCH_HEADERS
    <algorithm> <cmath> <cstring> <fstream> <functional> <limits> <map> <memory> <optional> <random>
    <sstream> <string> <thread> <vector>
    <QAbstractButton> <QAction> <QApplication> <QButtonGroup> <QCheckBox> <QComboBox> <QDialogButtonBox>
    <QDir> <QDoubleSpinBox> <QElapsedTimer> <QFile> <QFileInfo> <QLabel> <QLineEdit> <QMenu> <QMouseEvent>
    <QProcess> <QPushButton> <QRegularExpression> <QSettings> <QSignalSpy> <QSpinBox> <QTabWidget>
    <QTcpServer> <QTcpSocket> <QTemporaryDir> <QTest> <QTimer>)

# The compile settings every test program and the header's host share.
function(ombrix_test_flags target)
    target_link_libraries(${target} PRIVATE ${OMBRIX_TEST_QT_MODULES})
    target_compile_definitions(${target} PRIVATE OMBRIX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR "${CMAKE_BINARY_DIR}")
    # The test programs' own code runs briefly; at -O1 it compiles about a quarter faster than at -O3. The
    # libraries under test keep the build's optimisation.
    target_compile_options(${target} PRIVATE -UQT_TESTCASE_SOURCEDIR $<$<NOT:$<CONFIG:Debug>>:-O1>)
    # GCC 12 reports libstdc++'s code read from a precompiled header as if it were the test's own, and with
    # it its known false alarms on std::string's inlined copies (memcpy/memset bounds).
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-stringop-overflow>)
endfunction()

# The header is made by a program of its own with the tests' settings, built before the first test.
set(_pch_host_source "${CMAKE_BINARY_DIR}/testpch/testpch.cpp")
file(CONFIGURE OUTPUT "${_pch_host_source}" CONTENT "int main() { return 0; }\n")
add_executable(ombrix_testpch "${_pch_host_source}")
set_target_properties(ombrix_testpch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
ombrix_test_flags(ombrix_testpch)
target_precompile_headers(ombrix_testpch PRIVATE ${OMBRIX_TEST_PCH_HEADERS})

function(ombrix_test_pch target)
    target_precompile_headers(${target} REUSE_FROM ombrix_testpch)
    # AUTOMOC's bundle mostly holds nothing or a moc file or two: loading the header would cost more.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
