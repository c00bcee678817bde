# The unit tests: mingw-w64's posix-threads flavour, as GoogleTest's sources
# use std::mutex, which GCC 12's win32-threads flavour lacks.
set(SENDWORD_MINGW_FLAVOUR posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686-common.cmake)
