# What the Linux cross-builds share: Debian's cross compiler for the target
# and its libraries under /usr/<triple>. The including toolchain sets
# CMAKE_SYSTEM_PROCESSOR, LMT_LINUX_TRIPLE, LMT_QEMU (empty for a target
# this machine's kernel runs itself) and LMT_DEBIAN_ARCH (the target's name
# for dpkg, which a cross-built package carries) first.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LMT_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LMT_LINUX_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LMT_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the target's programs under qemu-user, which
# finds the target's dynamic loader and C library in the cross compiler's
# folder. The statically linked emulator leaves LD_PRELOAD to the target's
# loader alone, so a library of the target preloaded by a test reaches the
# program, and the machine's loader never sees it.
if(LMT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${LMT_QEMU} -L /usr/${LMT_LINUX_TRIPLE})
endif()
