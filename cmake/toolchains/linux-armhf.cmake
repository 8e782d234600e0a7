# Cross-build for 32-bit ARM Linux with hardware floating point (Debian
# armhf); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LMT_LINUX_TRIPLE arm-linux-gnueabihf)
set(LMT_QEMU qemu-arm-static)
set(LMT_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
