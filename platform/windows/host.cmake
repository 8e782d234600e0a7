# The Windows host: lmtpatch.exe, a Win32 console program, statically linked
# so that it needs no DLL beyond the system's.
add_library(lmtwinhost STATIC
  platform/windows/win_errors.cpp
  platform/windows/win_handles.cpp
  platform/windows/win_paths.cpp
  platform/windows/win_files.cpp
  platform/windows/win_ending.cpp
  platform/windows/win_loaded.cpp
  platform/windows/win_replace.cpp
  platform/windows/win_command_line.cpp
  platform/windows/win_console.cpp
  platform/windows/win_system.cpp)
target_include_directories(lmtwinhost PUBLIC ${CMAKE_SOURCE_DIR})

set(LMT_WINDOWS_STATIC_LINK -static -static-libgcc -static-libstdc++)

add_executable(lmtpatch platform/windows/win_main.cpp)
target_link_libraries(lmtpatch PRIVATE lmtcore lmtwinhost)
target_link_options(lmtpatch PRIVATE ${LMT_WINDOWS_STATIC_LINK})
set_target_properties(lmtpatch PROPERTIES
  OUTPUT_NAME lmtpatch
  SUFFIX .exe
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The Debian googletest sources, built with the cross compiler, stand in for
# an installed GoogleTest, which a cross build cannot use.
if(LMT_TESTS AND NOT TARGET GTest::gtest_main)
  include(${CMAKE_SOURCE_DIR}/cmake/googletest.cmake)
  target_link_options(gtest_main INTERFACE ${LMT_WINDOWS_STATIC_LINK})
endif()
