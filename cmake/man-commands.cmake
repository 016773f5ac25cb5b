# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=<program> -DNAME=<name> -DCOMMANDS=<a,b,...> -DOUTPUT=<file>
#       -P man-commands.cmake
#
# Writes a help2man include file with a COMMANDS section: the --help text of
# each command of the program, as it prints it (an empty file for none).
string(REPLACE "," ";" commands "${COMMANDS}")
set(text "")
if(commands)
  set(text "[COMMANDS]\n")
endif()
foreach(command ${commands})
  execute_process(COMMAND ${PROGRAM} ${command} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME} ${command} --help failed: ${status}")
  endif()
  # roff: backslashes escaped, no line taken for a request, minus signs.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS \"${NAME} ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
