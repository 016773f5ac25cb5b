# SPDX-License-Identifier: MIT
# Cross build for an ARMv6 + VFPv2 hard-float Linux whose C library is musl:
# the system of an ARM1176 board, made from build/armv6-musl (the ARMv6 musl
# that scripts/lib/armv6-sysroot.sh builds, and its run-time routines).
# Debian's armhf glibc, the cross compiler's start files and its libgcc are
# ARMv7 code, so none of them is used: the headers, start files and C
# library are musl's, linked with the ARMv6 run-time routines. Programs run
# under qemu-arm through musl's loader; the CPU is QEMU_CPU's.
#
# The C host test (tests/c_host) is built with it, as a project of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

get_filename_component(softfilter_armv6_root "${CMAKE_CURRENT_LIST_DIR}/../../build/armv6-musl" ABSOLUTE)
set(softfilter_armv6_sysroot ${softfilter_armv6_root}/sysroot)
set(softfilter_armv6_rt ${softfilter_armv6_root}/rt/libarmv6rt.a)
if(NOT EXISTS ${softfilter_armv6_sysroot}/lib/ld-musl-armhf.so.1 OR NOT EXISTS ${softfilter_armv6_rt})
  message(FATAL_ERROR "The ARMv6 musl system is not in ${softfilter_armv6_root}: "
                      "scripts/arm-matrix builds it (scripts/lib/armv6-sysroot.sh).")
endif()

find_program(SOFTFILTER_ARMHF_CC arm-linux-gnueabihf-gcc)
if(NOT SOFTFILTER_ARMHF_CC)
  message(FATAL_ERROR "The ARM cross compiler arm-linux-gnueabihf-gcc was not found.\n"
                      "Install it with: apt-get update && apt-get install gcc-arm-linux-gnueabihf")
endif()
set(CMAKE_C_COMPILER ${SOFTFILTER_ARMHF_CC})

include(${CMAKE_CURRENT_LIST_DIR}/../plugin.cmake)
list(JOIN SOFTFILTER_ARMV6_FLAGS " " softfilter_armv6_flags)
set(CMAKE_C_FLAGS_INIT "${softfilter_armv6_flags} -nostdinc -isystem ${softfilter_armv6_sysroot}/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-no-pie -nostdlib -Wl,--dynamic-linker=${softfilter_armv6_sysroot}/lib/ld-musl-armhf.so.1 \
${softfilter_armv6_sysroot}/lib/crt1.o ${softfilter_armv6_sysroot}/lib/crti.o")
set(CMAKE_C_STANDARD_LIBRARIES
    "-L${softfilter_armv6_sysroot}/lib -lc ${softfilter_armv6_rt} ${softfilter_armv6_sysroot}/lib/crtn.o")

find_program(SOFTFILTER_QEMU_ARM qemu-arm)
if(SOFTFILTER_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SOFTFILTER_QEMU_ARM} ${softfilter_armv6_sysroot}/lib/ld-musl-armhf.so.1)
endif()

set(CMAKE_FIND_ROOT_PATH ${softfilter_armv6_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
