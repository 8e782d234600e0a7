# Cross-build for 32-bit x86 Linux (Debian i386); an x86-64 kernel runs its
# programs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LMT_LINUX_TRIPLE i686-linux-gnu)
set(LMT_QEMU "")
set(LMT_DEBIAN_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
