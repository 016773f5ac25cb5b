# SPDX-License-Identifier: MIT
# Debian packages and release archives of the install components, made by
# CPack (scripts/package runs it for each architecture):
#
#   softfilter-plugins   components plugins and docs
#   softfilter-dev       component sdk
#   softfilter-tools     component tools, when the tools are built
#
# Each as a .deb and as a .tar.gz of the same files. The version is the
# project's.
include(CPackComponent)

# The Debian architecture of the build's target, e.g. amd64 or armhf.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                OUTPUT_VARIABLE softfilter_target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(SOFTFILTER_DPKG_ARCHITECTURE dpkg-architecture)
if(SOFTFILTER_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${SOFTFILTER_DPKG_ARCHITECTURE} -t ${softfilter_target_triplet}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE softfilter_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT softfilter_deb_arch)
  set(softfilter_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(SOFTFILTER_PACKAGE_ARCH ${softfilter_deb_arch} CACHE STRING
    "Architecture in the package names and the Debian control files")
set(SOFTFILTER_PACKAGE_MAINTAINER "The softfilter authors <softfilter@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(softfilter_packages plugins dev)
set(CPACK_COMPONENTS_ALL plugins docs sdk)
if(TARGET softfilter)
  list(APPEND softfilter_packages tools)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

cpack_add_component_group(plugins)
cpack_add_component_group(dev)
cpack_add_component_group(tools)
cpack_add_component(plugins GROUP plugins)
cpack_add_component(docs GROUP plugins)
cpack_add_component(sdk GROUP dev)
cpack_add_component(tools GROUP tools)

set(CPACK_PACKAGE_NAME softfilter)
set(CPACK_PACKAGE_VENDOR "The softfilter authors")
set(CPACK_PACKAGE_CONTACT "${SOFTFILTER_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SOFTFILTER_PACKAGE_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SOFTFILTER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_PLUGINS_PACKAGE_NAME softfilter-plugins)
set(CPACK_DEBIAN_PLUGINS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PLUGINS_DESCRIPTION "software video-filter plug-ins tolvane and kessrow
Two plug-ins of the softfilter contract, which a video frontend loads at run
time to reshape each frame before it is shown: tolvane puts the picture in
the top-left corner of a 240 x 180 frame, kessrow raises it by a number of
rows. Both take RGB565 and XRGB8888 pixels and need only the C library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME softfilter-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "SDK for softfilter video-filter plug-ins
The softfilter contract header, softfilter.h, with a pkg-config file and a
CMake package. find_package(softfilter) gives the target
softfilter::contract and softfilter_add_plugin(), which builds a plug-in the
way the softfilter plug-ins are built: one exported entry, nothing needed at
run time but the C library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME softfilter-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION video)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tools to try, inspect and check softfilter plug-ins
The softfilter program loads any plug-in of the softfilter contract and
drives it as a host would: info prints its names, formats and output sizes,
apply runs it on PNG pictures, a test card or raw video, and check drives it
through everything the contract allows, each check in a process of its own.")
if(TARGET softfilter)
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "softfilter-tools (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "softfilter-plugins")
endif()

foreach(package ${softfilter_packages})
  string(TOUPPER ${package} PACKAGE)
  set(CPACK_ARCHIVE_${PACKAGE}_FILE_NAME
      softfilter-${package}-${PROJECT_VERSION}-${SOFTFILTER_PACKAGE_ARCH})
endforeach()

# Debian wants each package's copyright and changelog in
# /usr/share/doc/<package>/.
if(SOFTFILTER_INSTALL_DEBIAN_DOCS)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n$" "" license "${license}")
  string(REPLACE "\n" "\n " license " ${license}")
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(package ${softfilter_packages})
    set(dir ${PROJECT_BINARY_DIR}/debian/softfilter-${package})
    file(WRITE ${dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: softfilter

Files: *
Copyright: 2026 The softfilter authors
License: Expat
${license}
")
    # The packages are native (upstream's own): changelog, not changelog.Debian.
    file(WRITE ${dir}/changelog
"softfilter (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${SOFTFILTER_PACKAGE_MAINTAINER}  ${changelog_date}
")
    execute_process(COMMAND gzip -9nf ${dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
    set(component ${package})
    if(package STREQUAL "dev")
      set(component sdk)
    endif()
    install(FILES ${dir}/copyright ${dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/softfilter-${package}
            COMPONENT ${component})
  endforeach()
endif()

include(CPack)
