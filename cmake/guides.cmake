# SPDX-License-Identifier: MIT
# The guides as a reader of an installation finds them: README.md and
# docs/*.md with their pictures, and the example plug-in, under the docdir
# in the source tree's layout, so that the pages' links between them hold.
# A link to a file that is installed elsewhere (include/softfilter.h) is
# rewritten to its installed place; a link to a file of the source tree that
# no install holds (HACKING.md, the filters' sources) keeps its text and
# loses the link.
#
#   docs    README.md and LICENSE, in the plug-ins' package
#   guides  docs/ and examples/mirror/, in the SDK's package

# Files of the source tree and where they are installed, relative to the
# install prefix.
set(guide_pages README.md)
file(GLOB guide_docs RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
set(guide_example examples/mirror/CMakeLists.txt examples/mirror/Makefile examples/mirror/mirror.cpp)
set(guide_installed LICENSE README.md ${guide_docs} ${guide_example} examples/mirror)

# Where the source tree's path (a file or a folder) is installed, or "".
function(softfilter_guide_destination path out)
  if(path STREQUAL "include/softfilter.h")
    set(${out} "${CMAKE_INSTALL_INCLUDEDIR}/softfilter.h" PARENT_SCOPE)
  elseif(path IN_LIST guide_installed)
    set(${out} "${CMAKE_INSTALL_DOCDIR}/${path}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Writes the page at the source tree's path into the build tree, its links
# made to hold where it is installed.
function(softfilter_guide_page page)
  file(READ ${PROJECT_SOURCE_DIR}/${page} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
  get_filename_component(page_dir "${page}" DIRECTORY)
  softfilter_guide_destination(${page} page_at)
  get_filename_component(page_at_dir "${page_at}" DIRECTORY)
  # The targets, without the "](" before them: a list item with an
  # unbalanced bracket would run into the next.
  string(REPLACE "](" "<<link>>" marked "${text}")
  string(REGEX MATCHALL "<<link>>[^)#]+" links "${marked}")
  list(REMOVE_DUPLICATES links)
  foreach(link ${links})
    string(SUBSTRING "${link}" 8 -1 target)
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    set(folder "")
    if(target MATCHES "/$")
      set(folder "/")
    endif()
    # The target as a path of the source tree.
    get_filename_component(resolved "/source/${page_dir}/${target}" ABSOLUTE)
    file(RELATIVE_PATH resolved /source "${resolved}")
    softfilter_guide_destination("${resolved}" at)
    string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" quoted "${target}")
    if(at STREQUAL "")
      # [text](target#anchor) becomes text.
      string(REGEX REPLACE "\\[([^]]*)\\]\\(${quoted}(#[^)]*)?\\)" "\\1" text "${text}")
    else()
      file(RELATIVE_PATH new "/prefix/${page_at_dir}" "/prefix/${at}")
      string(REGEX REPLACE "\\]\\(${quoted}([#)])" "](${new}${folder}\\1" text "${text}")
    endif()
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/guides/${page} "${text}")
endfunction()

foreach(page README.md ${guide_docs})
  get_filename_component(dir "${page}" DIRECTORY)
  if(page MATCHES "\\.md$")
    softfilter_guide_page(${page})
    set(file ${PROJECT_BINARY_DIR}/guides/${page})
  else()
    set(file ${PROJECT_SOURCE_DIR}/${page})
  endif()
  if(page STREQUAL "README.md")
    set(component docs)
  else()
    set(component guides)
  endif()
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DOCDIR}/${dir} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
install(FILES ${guide_example} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/mirror COMPONENT guides)
