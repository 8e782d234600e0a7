# Cross-build for 64-bit ARM Linux (Debian arm64); programs run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LMT_LINUX_TRIPLE aarch64-linux-gnu)
set(LMT_QEMU qemu-aarch64-static)
set(LMT_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
