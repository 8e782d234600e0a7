# Cross-build for 64-bit big-endian IBM Z Linux (Debian s390x); programs run
# under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LMT_LINUX_TRIPLE s390x-linux-gnu)
set(LMT_QEMU qemu-s390x-static)
set(LMT_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake)
