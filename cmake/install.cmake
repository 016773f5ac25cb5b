# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, in components a packager can split:
#
#   plugins  the plug-ins, stripped, in SOFTFILTER_INSTALL_PLUGINDIR
#   sdk      the contract header, softfilter.pc and the CMake package
#            (softfilter::contract and softfilter_add_plugin())
#   tools    the programs and the man pages
#   docs     README.md and LICENSE
#
# Included after the contract target is defined; the plug-ins and the tools
# are installed where they are built, by the functions below.

set(SOFTFILTER_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/softfilter" CACHE STRING
    "Folder of the installed plug-ins, relative to the install prefix (or absolute)")
set(SOFTFILTER_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/softfilter")
set(SOFTFILTER_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
option(SOFTFILTER_INSTALL_DEBIAN_DOCS
       "Install each Debian package's copyright file and changelog (set by scripts/package)" OFF)

# softfilter_install_plugins(<target>...)
#
# Installs plug-ins into SOFTFILTER_INSTALL_PLUGINDIR, always stripped as
# Debian strips shared objects: a host loads them, nobody debugs them there,
# and the debug information is most of the file.
function(softfilter_install_plugins)
  if(IS_ABSOLUTE "${SOFTFILTER_INSTALL_PLUGINDIR}")
    set(dir "\$ENV{DESTDIR}${SOFTFILTER_INSTALL_PLUGINDIR}")
  else()
    set(dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SOFTFILTER_INSTALL_PLUGINDIR}")
  endif()
  foreach(target ${ARGN})
    install(TARGETS ${target} LIBRARY DESTINATION ${SOFTFILTER_INSTALL_PLUGINDIR}
            COMPONENT plugins)
    install(CODE "
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                              --remove-section=.comment --remove-section=.note
                              \"${dir}/$<TARGET_FILE_NAME:${target}>\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"could not strip ${dir}/$<TARGET_FILE_NAME:${target}>\")
      endif()" COMPONENT plugins)
  endforeach()
endfunction()

# softfilter_install_tool(<target>)
#
# Installs a program into bindir.
function(softfilter_install_tool target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

# softfilter_install_man_pages(<page>...)
#
# Installs man pages written in mdoc, docs/man/<name>.<section>, into
# mandir/man<section>, compressed as Debian installs them. @PROJECT_VERSION@
# in a page becomes the project's version. tests/docs checks the pages with
# mandoc and groff.
function(softfilter_install_man_pages)
  foreach(page ${ARGN})
    string(REGEX MATCH "[0-9]$" section "${page}")
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
    set(made ${PROJECT_BINARY_DIR}/man/${page})
    configure_file(${source} ${made} @ONLY)
    # -n: no name or time stamp in the file, so that it is the same on
    # every build.
    add_custom_command(OUTPUT ${made}.gz
      COMMAND gzip -9nkf ${made}
      DEPENDS ${made}
      COMMENT "Compressing the man page ${page}"
      VERBATIM)
    list(APPEND compressed ${made}.gz)
    install(FILES ${made}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT tools)
  endforeach()
  add_custom_target(softfilter_man_pages ALL DEPENDS ${compressed})
endfunction()

# The SDK. The CMake package holds plugin.cmake and the export list as the
# project itself uses them, so a plug-in of its users is built as ours are.
install(FILES ${PROJECT_SOURCE_DIR}/include/softfilter.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk)
set_target_properties(softfilter_contract PROPERTIES EXPORT_NAME contract)
install(TARGETS softfilter_contract EXPORT softfilterTargets COMPONENT sdk)
install(EXPORT softfilterTargets NAMESPACE softfilter::
        DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR} COMPONENT sdk)

include(CMakePackageConfigHelpers)
set(SOFTFILTER_PLUGINDIR ${SOFTFILTER_INSTALL_PLUGINDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/softfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/softfilterConfig.cmake
  INSTALL_DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR}
  PATH_VARS SOFTFILTER_PLUGINDIR)
# The package holds no compiled code: a cross build may use the one of the
# machine that builds.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/sdk/softfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
          ${PROJECT_BINARY_DIR}/sdk/softfilterConfig.cmake
          ${PROJECT_BINARY_DIR}/sdk/softfilterConfigVersion.cmake
          ${CMAKE_CURRENT_LIST_DIR}/plugin.cmake
          ${SOFTFILTER_EXPORTS_MAP}
        DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR} COMPONENT sdk)

# softfilter.pc finds its prefix from where it lies, so the same file serves
# any prefix and DESTDIR, and a package unpacked anywhere.
if(IS_ABSOLUTE "${SOFTFILTER_INSTALL_PKGCONFIGDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${SOFTFILTER_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc_prefix "\${pcfiledir}/${pc_to_prefix}")
endif()
foreach(var CMAKE_INSTALL_INCLUDEDIR SOFTFILTER_INSTALL_PLUGINDIR SOFTFILTER_INSTALL_CMAKEDIR)
  if(IS_ABSOLUTE "${${var}}")
    set(pc_${var} "${${var}}")
  else()
    set(pc_${var} "\${prefix}/${${var}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/softfilter.pc.in ${PROJECT_BINARY_DIR}/sdk/softfilter.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdk/softfilter.pc
        DESTINATION ${SOFTFILTER_INSTALL_PKGCONFIGDIR} COMPONENT sdk)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
