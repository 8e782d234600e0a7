# Real-mode MS-DOS .COM programs from the machine's own g++ in 16-bit mode.
#
# -m16 makes 32-bit code with operand-size prefixes that runs in real mode;
# -march=i386 keeps out CMOV and SSE, which a 386 (and DOSBox) lacks. There
# is no C or C++ library: the DOS host brings its own start-up and memory
# routines. Each program is linked to an ELF file at offset 100h with
# platform/dos/com.ld (so that --gc-sections works and the map and a
# disassembly can be had) and then turned into the flat .COM image with
# objcopy; lmt_dos_com_image() in platform/dos/host.cmake does both steps.
# The script is named there, as an option of its own, so that a source
# folder whose path holds a blank reaches the linker as one argument.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
find_program(CMAKE_OBJCOPY objcopy REQUIRED)

# Nothing can be linked before the start-up code exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(LMT_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../../platform/dos/com.ld)
cmake_path(NORMAL_PATH LMT_DOS_LINKER_SCRIPT)

set(lmt_dos_code_flags
  "-m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie"
  "-fno-stack-protector -fcf-protection=none -fno-asynchronous-unwind-tables"
  "-fno-threadsafe-statics -fno-tree-loop-distribute-patterns -nostdinc++"
  "-ffunction-sections -fdata-sections")
string(JOIN " " lmt_dos_code_flags ${lmt_dos_code_flags})

set(CMAKE_CXX_FLAGS_INIT "${lmt_dos_code_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# Every configuration is built for size: the program shares one 64 KiB
# segment with its stack.
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Os -g -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_DEBUG "-Os -g" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -static -no-pie -Wl,--oformat=elf32-i386 -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# This toolchain builds nothing but the DOS host. The unit tests need a C++
# library; the DOS host brings tests of its own (LMT_DOS_TESTS).
set(LMT_HOST "dos" CACHE STRING "Platform layer to link")
set(LMT_TESTS OFF CACHE BOOL "Build the tests")
