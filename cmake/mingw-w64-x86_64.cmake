# CMake toolchain file for Windows x86_64 with MinGW-w64 (posix threads), used both to build
# the toolchain prefix's Qt and to build the program against that prefix.
#
# The prefix (OpenSSL, SQLite, Qt built for Windows) comes from SKELVANE_WINDOWS_PREFIX, as a
# cache variable or from the environment that scripts/windows-toolchain sets.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT SKELVANE_WINDOWS_PREFIX AND DEFINED ENV{SKELVANE_WINDOWS_PREFIX})
  set(SKELVANE_WINDOWS_PREFIX "$ENV{SKELVANE_WINDOWS_PREFIX}")
endif()
# Try-compile projects get their own cache: pass the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKELVANE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(SKELVANE_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SKELVANE_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${SKELVANE_WINDOWS_PREFIX}")
endif()
# Programs run on the build machine; libraries, headers and packages come from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
