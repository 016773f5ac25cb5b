# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, in components a packager can split:
#
#   plugins  the plug-ins, stripped, in SOFTFILTER_INSTALL_PLUGINDIR
#   sdk      the contract header, softfilter.pc and the CMake package
#            (softfilter::contract and softfilter_add_plugin())
#   tools    the programs and the man pages
#   armhf-helper
#            on 32-bit ARM, the programs again, in SOFTFILTER_INSTALL_HELPERDIR:
#            softfilter of another machine runs them there for ARM plug-ins
#   docs     README.md and LICENSE
#   guides   the guides of docs/ and the example plug-in examples/mirror, in
#            the docdir beside README.md (guides.cmake)
#
# The Debian packages (debian/rules) are these components.
#
# Included after the contract target is defined; the plug-ins and the tools
# are installed where they are built, by the functions below.

set(SOFTFILTER_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/softfilter" CACHE STRING
    "Folder of the installed plug-ins, relative to the install prefix (or absolute)")
# The same folder as an absolute path: where softfilter looks for a plug-in
# named by name after $SOFTFILTER_PATH.
if(IS_ABSOLUTE "${SOFTFILTER_INSTALL_PLUGINDIR}")
  set(SOFTFILTER_INSTALLED_PLUGIN_DIR "${SOFTFILTER_INSTALL_PLUGINDIR}")
else()
  set(SOFTFILTER_INSTALLED_PLUGIN_DIR "${CMAKE_INSTALL_PREFIX}/${SOFTFILTER_INSTALL_PLUGINDIR}")
endif()
# The CMake package holds no compiled code and nothing of one machine, so it
# lies in the architecture-independent datadir: find_package() of a build for
# any machine (a cross build for ARM on a PC too) finds the one package, and
# the amd64 and armhf softfilter-dev hold the same bytes there.
set(SOFTFILTER_INSTALL_CMAKEDIR "${CMAKE_INSTALL_DATADIR}/cmake/softfilter")
set(SOFTFILTER_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
# Where softfilter of another machine looks for the ARM build of the
# programs (tools/softfilter/foreign_arch.h): bindir/../libexec/softfilter/armhf.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SOFTFILTER_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/softfilter/armhf")
else()
  set(SOFTFILTER_INSTALL_HELPERDIR "")
endif()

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
  if(SOFTFILTER_INSTALL_HELPERDIR)
    install(TARGETS ${target} RUNTIME DESTINATION ${SOFTFILTER_INSTALL_HELPERDIR}
            COMPONENT armhf-helper)
  endif()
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
# SOFTFILTER_PLUGINDIR of the package is relative, so that a plug-in
# installed to DESTINATION ${SOFTFILTER_PLUGINDIR} goes under its own
# project's install prefix. Where the plug-ins lie in the multiarch folder
# (lib/x86_64-linux-gnu/softfilter), the package names the folder of the
# machine the plug-in project builds for: its CMAKE_LIBRARY_ARCHITECTURE.
set(SOFTFILTER_PLUGINDIR ${SOFTFILTER_INSTALL_PLUGINDIR})
set(SOFTFILTER_PLUGINDIR_UNDER_MULTIARCH "")
if(CMAKE_LIBRARY_ARCHITECTURE
   AND SOFTFILTER_INSTALL_PLUGINDIR MATCHES "^lib/${CMAKE_LIBRARY_ARCHITECTURE}/(.*)$")
  set(SOFTFILTER_PLUGINDIR_UNDER_MULTIARCH "${CMAKE_MATCH_1}")
  set(SOFTFILTER_PLUGINDIR "lib/${CMAKE_MATCH_1}")
endif()
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/softfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdk/softfilterConfig.cmake
  INSTALL_DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR})
# The package holds no compiled code: a cross build may use the one of the
# machine that builds. The file CMake writes names the pointer size even so,
# in a test it skips; it is written without one, so that it is the same for
# every machine.
function(softfilter_write_version_file)
  set(CMAKE_SIZEOF_VOID_P "")
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/sdk/softfilterConfigVersion.cmake
    COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endfunction()
softfilter_write_version_file()
install(FILES
          ${PROJECT_BINARY_DIR}/sdk/softfilterConfig.cmake
          ${PROJECT_BINARY_DIR}/sdk/softfilterConfigVersion.cmake
          ${CMAKE_CURRENT_LIST_DIR}/plugin.cmake
          ${SOFTFILTER_EXPORTS_MAP}
        DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR} COMPONENT sdk)
# The cross toolchain of this project's own ARM build, for a plug-in
# project's: cmake --toolchain <datadir>/cmake/softfilter/armhf-toolchain.cmake.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/toolchains/armhf.cmake
        DESTINATION ${SOFTFILTER_INSTALL_CMAKEDIR} RENAME armhf-toolchain.cmake COMPONENT sdk)

# softfilter.pc is written when it is installed, for the prefix it is
# installed to (cmake --install --prefix included): prefix is that folder,
# and the other paths are ${prefix}/..., so that a consumer installing into a
# prefix of its own asks for
#   pkg-config --define-variable=prefix=PREFIX --variable=plugindir softfilter
# Its arm_cflags and arm_libs are what a 32-bit ARM plug-in is compiled and
# linked with (plugin.cmake's flags), the same in the .pc of every machine.
# They are variables, not Cflags: a host that includes the header must not
# be built for ARMv6 (and Debian refuses -march in Cflags).
foreach(var CMAKE_INSTALL_INCLUDEDIR SOFTFILTER_INSTALL_PLUGINDIR SOFTFILTER_INSTALL_CMAKEDIR)
  if(IS_ABSOLUTE "${${var}}")
    set(pc_${var} "${${var}}")
  else()
    set(pc_${var} "\${prefix}/${${var}}")
  endif()
endforeach()
list(JOIN SOFTFILTER_ARMV6_FLAGS " " pc_arm_cflags)
set(pc_arm_libs "-nostdlib -l:libc.so.6")
foreach(pc softfilter)
  install(CODE "
    set(pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(pc_CMAKE_INSTALL_INCLUDEDIR [==[${pc_CMAKE_INSTALL_INCLUDEDIR}]==])
    set(pc_SOFTFILTER_INSTALL_PLUGINDIR [==[${pc_SOFTFILTER_INSTALL_PLUGINDIR}]==])
    set(pc_SOFTFILTER_INSTALL_CMAKEDIR [==[${pc_SOFTFILTER_INSTALL_CMAKEDIR}]==])
    set(pc_arm_cflags [==[${pc_arm_cflags}]==])
    set(pc_arm_libs [==[${pc_arm_libs}]==])
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/sdk/${pc}.pc\" @ONLY)" COMPONENT sdk)
  install(FILES ${PROJECT_BINARY_DIR}/sdk/${pc}.pc
          DESTINATION ${SOFTFILTER_INSTALL_PKGCONFIGDIR} COMPONENT sdk)
endforeach()

# README.md and LICENSE; the guides and the example.
include(${CMAKE_CURRENT_LIST_DIR}/guides.cmake)
