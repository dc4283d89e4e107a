# Writes the manual page and the bash and zsh completion scripts that BINARY prints. The manual page
# gets VERSION in its title line and SUMMARY after the name, both of which the binary leaves empty,
# and the text of EXTRA: its part before the line ".\" OPTIONS" as the DESCRIPTION, which the binary
# leaves empty too, and the rest after the OPTIONS that the binary lists.
# cmake -DBINARY=... -DVERSION=... -DSUMMARY=... -DEXTRA=... -DMAN=... -DBASH=... -DZSH=... -P generate.cmake

function(binary_output option result)
  execute_process(COMMAND ${BINARY} ${option} OUTPUT_VARIABLE output ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY} ${option} failed (${status}):\n${log}")
  endif()
  set(${result} "${output}" PARENT_SCOPE)
endfunction()

# Replaces `pattern` in the manual page, which must hold it.
function(edit_page pattern replacement)
  string(REGEX REPLACE "${pattern}" "${replacement}" edited "${page}")
  if(edited STREQUAL page)
    message(FATAL_ERROR "no match for ${pattern} in the manual page:\n${page}")
  endif()
  set(page "${edited}" PARENT_SCOPE)
endfunction()

binary_output(--help-man page)
edit_page("^(\\.TH [^\n]* 1) \"\"" "\\1 \"${VERSION}\"")
edit_page("(\\.SH \"NAME\"\n[^\n]+)" "\\1 \\\\- ${SUMMARY}")
file(READ ${EXTRA} extra)
string(FIND "${extra}" ".\\\" OPTIONS\n" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${EXTRA} has no line \".\\\" OPTIONS\"")
endif()
string(SUBSTRING "${extra}" 0 ${marker} description)
string(SUBSTRING "${extra}" ${marker} -1 sections)
set(heading ".SH \"DESCRIPTION\"\n")
string(FIND "${page}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no DESCRIPTION in the manual page:\n${page}")
endif()
string(REPLACE "${heading}" "${heading}${description}" page "${page}")
string(APPEND page "${sections}")
file(WRITE ${MAN} "${page}")

binary_output(--completion-script-bash bash)
file(WRITE ${BASH} "${bash}")
binary_output(--completion-script-zsh zsh)
file(WRITE ${ZSH} "${zsh}")
