# Cross-build for 32-bit Windows (i686) with mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LMT_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LMT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LMT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LMT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LMT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the Windows programs through the 32-bit loader.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
