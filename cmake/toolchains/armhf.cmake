# Cross build for 32-bit ARM Linux, hard-float EABI (Debian's armhf).
# Tests run under qemu-user with the target's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(SOFTFILTER_ARMHF_TRIPLE arm-linux-gnueabihf)
find_program(SOFTFILTER_ARMHF_CXX ${SOFTFILTER_ARMHF_TRIPLE}-g++)
find_program(SOFTFILTER_ARMHF_CC ${SOFTFILTER_ARMHF_TRIPLE}-gcc)
if(NOT SOFTFILTER_ARMHF_CXX OR NOT SOFTFILTER_ARMHF_CC)
  message(FATAL_ERROR
    "The ARM cross compiler ${SOFTFILTER_ARMHF_TRIPLE}-g++ was not found.\n"
    "Install it with: apt-get update && apt-get install g++-arm-linux-gnueabihf qemu-user")
endif()
set(CMAKE_C_COMPILER ${SOFTFILTER_ARMHF_CC})
set(CMAKE_CXX_COMPILER ${SOFTFILTER_ARMHF_CXX})

set(SOFTFILTER_ARMHF_SYSROOT /usr/${SOFTFILTER_ARMHF_TRIPLE})
find_program(SOFTFILTER_QEMU_ARM qemu-arm)
if(SOFTFILTER_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOFTFILTER_QEMU_ARM} -L ${SOFTFILTER_ARMHF_SYSROOT})
else()
  message(WARNING "qemu-arm was not found: the ARM tests cannot run here. "
                  "Install it with: apt-get install qemu-user")
endif()

# The cross sysroot, and the root for Debian's multiarch packages of the
# target (libelf-dev:armhf...): their libraries are in
# /usr/lib/arm-linux-gnueabihf, which is searched for this architecture only.
set(CMAKE_FIND_ROOT_PATH ${SOFTFILTER_ARMHF_SYSROOT} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${SOFTFILTER_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
