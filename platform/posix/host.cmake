# The POSIX host: build/lmtpatch. The host layer is a library of its own, apart
# from the entry, so that the host's own tests can link it too.

# On a 32-bit target (armhf, i386) off_t, ino_t and time_t are 32 bits wide
# unless asked otherwise: a record past 2 GiB, a large inode number or a time
# after 2038 would fail stat and readdir with EOVERFLOW. Every target built
# here, the tests and the preloaded libraries too, takes the 64-bit calls, so
# that all of them see one struct stat and interpose the same calls. (On a
# 64-bit target these types are 64 bits wide already.)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

add_library(lmtposixhost STATIC
  platform/posix/posix_errors.cpp
  platform/posix/posix_paths.cpp
  platform/posix/posix_files.cpp
  platform/posix/posix_loaded.cpp
  platform/posix/posix_locks.cpp
  platform/posix/posix_rights.cpp
  platform/posix/posix_replace.cpp
  platform/posix/posix_run_state.cpp
  platform/posix/posix_signals.cpp
  platform/posix/posix_system.cpp
  platform/posix/posix_console.cpp)
target_include_directories(lmtposixhost PUBLIC ${CMAKE_SOURCE_DIR})
# The host throws nothing, as the core does: without exceptions, the scoped
# signal hold's destructor needs no unwinding, and the program links no
# unwinder and no C++ runtime around it.
target_compile_options(lmtposixhost PRIVATE -fno-exceptions -fno-rtti)

add_executable(lmtpatch platform/posix/posix_main.cpp)
target_link_libraries(lmtpatch PRIVATE lmtcore lmtposixhost)
set_target_properties(lmtpatch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined
# copies (GCC bug 105329); the host's own code is not involved.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(lmtposixhost PRIVATE -Wno-restrict)
  target_compile_options(lmtpatch PRIVATE -Wno-restrict)
endif()

# A statically linked lmtpatch starts without the dynamic loader and without
# relocating the C++ runtime, which is most of what a run costs. It is off by
# default because tools that interpose system calls (LD_PRELOAD fault
# injection, sanitizers) need the dynamic program.
option(LMT_STATIC "Link the POSIX lmtpatch statically" OFF)
if(LMT_STATIC)
  target_link_options(lmtpatch PRIVATE -static)
endif()

# Relocating a shared C++ runtime is most of what a short run costs, so the
# C++ runtime is linked into the program. The C library stays shared, so that
# tools interposing its calls (LD_PRELOAD fault injection) keep working.
option(LMT_STATIC_CXX_RUNTIME "Link the C++ runtime into the POSIX lmtpatch" ON)
if(LMT_STATIC_CXX_RUNTIME AND NOT LMT_STATIC AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_link_options(lmtpatch PRIVATE -static-libstdc++ -static-libgcc)
endif()

# --version prints the project's version.
target_compile_definitions(lmtpatch PRIVATE LMT_VERSION="${PROJECT_VERSION}")

# A cross build brings its own GoogleTest, built for the target.
if(LMT_TESTS AND CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest_main)
  include(${CMAKE_SOURCE_DIR}/cmake/googletest.cmake)
endif()
