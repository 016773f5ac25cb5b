# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM Linux, hard-float EABI (Debian's armhf).
#
# The program's libraries (libpng, GoogleTest, Google Benchmark) come from
# Debian's multiarch packages (libpng-dev:armhf ...) in /usr/lib/arm-linux-gnueabihf;
# the C library and libstdc++ to link against from the cross toolchain's
# sysroot, of the same versions.
#
# ARM code runs under qemu-user with one root for everything: the machine's
# own, where multiarch puts the armhf loader and libraries (libc6:armhf,
# libstdc++6:armhf). No -L: a second root (the cross sysroot) would mix its C
# library with the multiarch one that the loader finds through the host's
# /etc/ld.so.cache. The tests, the tools and the scripts run ARM code the
# same way.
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

find_program(SOFTFILTER_QEMU_ARM qemu-arm)
if(SOFTFILTER_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOFTFILTER_QEMU_ARM})
  if(NOT EXISTS /lib/ld-linux-armhf.so.3)
    message(WARNING "The armhf loader /lib/ld-linux-armhf.so.3 is missing: ARM programs "
                    "cannot run here. Install it with: dpkg --add-architecture armhf && "
                    "apt-get update && apt-get install libc6:armhf libstdc++6:armhf")
  endif()
else()
  message(WARNING "qemu-arm was not found: the ARM tests cannot run here. "
                  "Install it with: apt-get install qemu-user")
endif()

# Packages are looked for in the cross sysroot and in the multiarch folders
# of the machine's root, never among the machine's own libraries.
set(CMAKE_LIBRARY_ARCHITECTURE ${SOFTFILTER_ARMHF_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${SOFTFILTER_ARMHF_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
