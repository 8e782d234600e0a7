# Cross-build for 64-bit Windows with mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LMT_MINGW_PREFIX x86_64-w64-mingw32)
set(LMT_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
