# The MS-DOS host: LMTPATCH.COM, a real-mode .COM program. Configure with
# the toolchain cmake/toolchains/dos.cmake (the preset "dos" does).
enable_language(ASM)

if(NOT DEFINED LMT_DOS_LINKER_SCRIPT)
  message(FATAL_ERROR "The DOS host is built with -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/dos.cmake")
endif()

# What every DOS program of the project starts from: the start-up code, the
# INT 21h gate and handlers, and the memory routines the compiler calls.
add_library(lmtdosrt OBJECT
  platform/dos/start.S
  platform/dos/runtime.cpp
  platform/dos/dos_calls.cpp)
target_include_directories(lmtdosrt PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# Links target (an ELF executable at offset 100h, laid out by the linker
# script) in the current binary folder and makes the flat image com_name beside it, with a link map for
# reading the layout.
function(lmt_dos_com_image target com_name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  set_target_properties(${target} PROPERTIES
    SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS ${LMT_DOS_LINKER_SCRIPT})
  target_link_options(${target} PRIVATE "-Wl,-T,${LMT_DOS_LINKER_SCRIPT}" "-Wl,-Map=${dir}/${target}.map")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${dir}/${com_name}
    BYPRODUCTS ${dir}/${com_name}
    COMMENT "Making ${com_name}"
    VERBATIM)
endfunction()

# The host layer itself, apart from the entry, so that the host's own test
# program can link it too.
add_library(lmtdoshost OBJECT
  platform/dos/dos_system.cpp
  platform/dos/dos_console.cpp
  platform/dos/dos_files.cpp
  platform/dos/dos_replace.cpp)
target_link_libraries(lmtdoshost PUBLIC lmtdosrt)

add_executable(lmtpatch platform/dos/dos_main.cpp)
target_link_libraries(lmtpatch PRIVATE lmtdoshost lmtdosrt lmtcore)
lmt_dos_com_image(lmtpatch LMTPATCH.COM)

# The tests of the DOS build: its own programs, run in DOSBox. The unit
# tests need a C++ library and run on the other hosts.
option(LMT_DOS_TESTS "Build the DOS test programs and run them in DOSBox" ON)
if(LMT_DOS_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos/CMakeLists.txt)
  enable_testing()
  add_subdirectory(tests/dos)
endif()
