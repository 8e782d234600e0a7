# Cross-build for 32-bit Windows (i686) with mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LMT_MINGW_PREFIX i686-w64-mingw32)
set(LMT_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
