# softfilter_add_plugin(<name> <sources>...)
#
# Builds a filter plug-in as the host loads it: a MODULE library <name>.so
# without the "lib" prefix, exporting softfilter_get_implementation alone,
# needing nothing at run time but the C library.
set(SOFTFILTER_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/softfilter-exports.map)

function(softfilter_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE softfilter::contract $<TARGET_NAME_IF_EXISTS:softfilter_warnings>)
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
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  target_link_options(${name} PRIVATE
    -Wl,-z,defs                       # a missing symbol fails the build, not the host
    -Wl,--version-script=${SOFTFILTER_EXPORTS_MAP}
    -Wl,--as-needed
    -static-libgcc)
endfunction()
