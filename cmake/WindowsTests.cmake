# The test suite of the Windows build: GoogleTest built from Debian's
# source package with the cross compiler, the layer tests that are not
# about the Linux host, and the Windows backend's own tests (platform/win).
# ctest runs each case under wine (the toolchain's emulator);
# tools/test-windows.sh sets up the wine prefix they run in.
set(VORBEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${VORBEX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is not at ${VORBEX_GTEST_SOURCE} (Debian: googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VORBEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# It names its targets GTest::gtest, GTest::gtest_main and GTest::gmock itself.

# The test support is its headers here: its two sources (the process
# harness and the nullmodem launcher) start Linux programs.
add_library(vorbex_testing INTERFACE)
target_link_libraries(vorbex_testing INTERFACE vorbex_sim GTest::gtest Threads::Threads)

# Tests of the Linux host: the terminal and its keys, the tty, socket and
# lock-file lines, the POSIX files, and the few that make FIFOs, symbolic
# links or child processes.
set(vorbex_linux_host_tests
    "/platform/host/|/platform/line/(HostLines|LineSpeed|ModemLinePoller|ModemLines|PtyLine|Rfc2217Line|SerialPortLine|SystemConsole|TcpConnect|UucpLock)_test\\.cpp$|/platform/Files_test\\.cpp$|/serial/HostLine_test\\.cpp$|/run/(CommandLine|ExitTrap)_test\\.cpp$")

function(vorbex_windows_layer_tests name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "${vorbex_linux_host_tests}")
  if(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} vorbex_testing GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    # Listed when ctest runs, in the wine prefix that tools/test-windows.sh made.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()

vorbex_windows_layer_tests(platform_tests platform vorbex_platform)
vorbex_windows_layer_tests(record_tests record vorbex_record)
vorbex_windows_layer_tests(display_tests display vorbex_display)
vorbex_windows_layer_tests(serial_tests serial vorbex_serial)
vorbex_windows_layer_tests(protocol_tests protocol vorbex_protocol)
vorbex_windows_layer_tests(run_tests run vorbex_run)
