# Writes the manual page and the bash and zsh completion scripts that BINARY prints, and puts
# VERSION into the manual page's title line, whose version field the binary leaves empty.
# cmake -DBINARY=... -DVERSION=... -DMAN=... -DBASH=... -DZSH=... -P generate.cmake

function(binary_output option result)
  execute_process(COMMAND ${BINARY} ${option} OUTPUT_VARIABLE output ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY} ${option} failed (${status}):\n${log}")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()

binary_output(--help-man page)
string(REGEX REPLACE "^(\\.TH [^\n]* 1) \"\"" "\\1 \"${VERSION}\"" versioned "${page}")
if(versioned STREQUAL page)
  message(FATAL_ERROR "no empty version field in the manual page's title line:\n${page}")
endif()
file(WRITE ${MAN} "${versioned}")

binary_output(--completion-script-bash bash)
file(WRITE ${BASH} "${bash}")
binary_output(--completion-script-zsh zsh)
file(WRITE ${ZSH} "${zsh}")
