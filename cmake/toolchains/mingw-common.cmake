# What both mingw-w64 cross-builds share. The including toolchain sets
# CMAKE_SYSTEM_PROCESSOR, LMT_MINGW_PREFIX and LMT_WINE_LOADER first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LMT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LMT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LMT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LMT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the Windows programs through Wine's loader,
# by way of a wrapper that starts a program again when Wine failed to start
# it (tests/windows/wine_retry.py).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine_retry.py
                                  ${LMT_WINE_LOADER})
