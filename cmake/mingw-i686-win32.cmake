# The shipped program: mingw-w64's win32-threads flavour, whose runtime needs
# no threads library (winpthreads would import calls Windows XP lacks).
set(SENDWORD_MINGW_FLAVOUR win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686-common.cmake)
