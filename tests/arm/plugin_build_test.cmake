# SPDX-License-Identifier: MIT
# Reads a built ARM plug-in file as a device's loader and CPU will meet it:
# the build attributes say ARMv6, no Thumb-2, VFPv2 and arguments in VFP
# registers; nothing of the toolchain's start files is in it; and the C
# library versions it asks for are GLIBC_2.4 alone.
#
#   cmake -DREADELF=<readelf> -DPLUGIN=<file.so> -P plugin_build_test.cmake
foreach(var READELF PLUGIN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "usage: cmake -DREADELF=... -DPLUGIN=... -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
endforeach()

function(readelf out)
  execute_process(COMMAND ${READELF} ${ARGN} ${PLUGIN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${PLUGIN} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures)
# require(<text> <regex> <what>) and forbid(...): <what> is reported when the
# regex does not match, or does.
function(require text regex what)
  if(NOT text MATCHES "${regex}")
    set(failures ${failures} "${what}" PARENT_SCOPE)
  endif()
endfunction()
function(forbid text regex what)
  if(text MATCHES "${regex}")
    set(failures ${failures} "${what}" PARENT_SCOPE)
  endif()
endfunction()

readelf(attributes -A)
require("${attributes}" "Tag_CPU_arch: v6\n" "Tag_CPU_arch is not v6")
# Absent, or Thumb-1: no Thumb-2 instruction, which ARMv6 lacks.
forbid("${attributes}" "Tag_THUMB_ISA_use: Thumb-2" "Tag_THUMB_ISA_use is Thumb-2")
require("${attributes}" "Tag_FP_arch: VFPv2\n" "Tag_FP_arch is not VFPv2")
require("${attributes}" "Tag_ABI_VFP_args: VFP registers\n" "Tag_ABI_VFP_args is not VFP registers")

# crti.o and crtn.o bring .init and .fini; crtbeginS.o and crtendS.o bring
# frame_dummy and the clone-table code.
readelf(sections -S -W)
forbid("${sections}" " \\.init " "an .init section: start files are linked in")
forbid("${sections}" " \\.fini " "a .fini section: start files are linked in")
readelf(symbols -s -W)
foreach(symbol frame_dummy __do_global_dtors_aux deregister_tm_clones)
  forbid("${symbols}" " ${symbol}\n" "${symbol}: start files are linked in")
endforeach()

readelf(versions -V -W)
string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" needed_versions "${versions}")
list(REMOVE_DUPLICATES needed_versions)
if(NOT needed_versions STREQUAL "Name: GLIBC_2.4")
  list(APPEND failures "C library versions needed: ${needed_versions} (want GLIBC_2.4 alone)")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${PLUGIN}:\n  ${text}\n${attributes}")
endif()
message(STATUS "${PLUGIN}: ARMv6, ARM/Thumb-1, VFPv2, VFP-register arguments, no start files, GLIBC_2.4")
