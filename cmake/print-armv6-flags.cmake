# SPDX-License-Identifier: MIT
# cmake -P cmake/print-armv6-flags.cmake
#
# Prints SOFTFILTER_ARMV6_FLAGS (plugin.cmake), one line, for the scripts
# that build ARMv6 code outside CMake: the ARMv6 musl C library of the tests.
include(${CMAKE_CURRENT_LIST_DIR}/plugin.cmake)
list(JOIN SOFTFILTER_ARMV6_FLAGS " " flags)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${flags}")
