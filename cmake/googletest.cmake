# GoogleTest for a cross build, from the sources the googletest package
# installs, built with the cross compiler: an installed GoogleTest is built
# for the machine, not for the target. Tests link GTest::gtest_main as they
# do with an installed one.
set(LMT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${LMT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own sources are not held to this project's warning flags.
foreach(lib gtest gtest_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
