# The POSIX host: build/lmtpatch.
add_executable(lmtpatch
  platform/posix/posix_errors.cpp
  platform/posix/posix_paths.cpp
  platform/posix/posix_files.cpp
  platform/posix/posix_system.cpp)
target_link_libraries(lmtpatch PRIVATE lmtcore)
set_target_properties(lmtpatch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
