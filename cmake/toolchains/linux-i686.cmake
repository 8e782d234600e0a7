# Cross-build for 32-bit x86 Linux (Debian i386); an x86-64 kernel runs its
# programs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LMT_LINUX_TRIPLE i686-linux-gnu)
set(LMT_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
