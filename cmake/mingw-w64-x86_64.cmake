# Cross-builds the Windows programs on Linux with Debian's mingw-w64. The
# posix flavour of the compiler is the one with std::thread; everything is
# linked in statically, so the programs need no DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vorbex_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vorbex_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vorbex_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vorbex_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${vorbex_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under wine from the build host, through the launcher that keeps
# wine's loader from starting on an address space it cannot use.
get_filename_component(vorbex_wine_run ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${vorbex_wine_run})
