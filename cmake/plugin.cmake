# SPDX-License-Identifier: MIT
# softfilter_add_plugin(<name> <sources>...)
#
# Builds a filter plug-in as the host loads it: a MODULE library <name>.so
# without the "lib" prefix, exporting softfilter_get_implementation alone,
# needing nothing at run time but the C library.
#
# On 32-bit ARM a plug-in is built for ARMv6 with VFPv2, in ARM state, with
# the hard-float calling convention: the oldest hard-float CPUs (ARM1176
# boards) run it, and so does every ARMv7 and ARMv8 CPU in AArch32 state.
# The cross compiler's start files and libgcc are ARMv7 and Thumb-2 code, so
# none of them is linked in: a plug-in has no constructors and needs no start
# files, and it links against the C library's shared object alone (not the
# libc.so script, which would add libc_nonshared.a). A routine that libgcc
# would have supplied is then a link error, not ARMv7 code in the file.
set(SOFTFILTER_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/softfilter-exports.map)
# The ARMv6 target as GCC names it: what the plug-ins, the ARMv6 test
# fixtures and the ARMv6 C library of the tests are built for.
set(SOFTFILTER_ARMV6_FLAGS -march=armv6+fp -marm -mfpu=vfp -mfloat-abi=hard)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  set(SOFTFILTER_PLUGIN_ARM_FLAGS ${SOFTFILTER_ARMV6_FLAGS})
  set(SOFTFILTER_PLUGIN_ARM_LINK -nostdlib)
  set(SOFTFILTER_PLUGIN_ARM_LIBS -l:libc.so.6)
endif()

# A project that names no build type gets no optimisation from CMake; a
# plug-in runs once per frame, so it is optimised then, unless the flags
# already choose a level.
function(softfilter_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(NOT multi_config AND NOT CMAKE_BUILD_TYPE
     AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "(^| )-O")
    target_compile_options(${name} PRIVATE -O2)
  endif()
  target_link_libraries(${name} PRIVATE softfilter::contract $<TARGET_NAME_IF_EXISTS:softfilter_warnings>
    ${SOFTFILTER_PLUGIN_ARM_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    # Linking through the C driver keeps libstdc++ out of the file: a host on
    # a handheld must not have to ship a matching C++ runtime.
    LINKER_LANGUAGE C
    LINK_DEPENDS ${SOFTFILTER_EXPORTS_MAP})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
    ${SOFTFILTER_PLUGIN_ARM_FLAGS})
  target_link_options(${name} PRIVATE
    ${SOFTFILTER_PLUGIN_ARM_FLAGS}
    ${SOFTFILTER_PLUGIN_ARM_LINK}
    -Wl,-z,defs                       # a missing symbol fails the build, not the host
    -Wl,--version-script=${SOFTFILTER_EXPORTS_MAP}
    -Wl,--as-needed
    -static-libgcc)
endfunction()
