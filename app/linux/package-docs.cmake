# Writes the documentation files of the installed package at build time, each compressed the way
# Debian wants it (gzip -9n: best compression, no name or time stamp, so equal input gives equal
# bytes). Run as: cmake -DMODE=... -DGZIP=... [the mode's variables] -P package-docs.cmake
#   MODE=gzip       INPUT, OUTPUT: a manual page, compressed
#   MODE=copyright  LICENSE_FILE, UPSTREAM_NAME, CONTACT, OUTPUT: the licence in Debian's
#                   machine-readable copyright format (not compressed)
#   MODE=changelog  VERSION_FILE, SOURCE_DIR, MAINTAINER, OUTPUT: a one-entry Debian changelog for
#                   the version the build wrote, dated by the last commit
cmake_minimum_required(VERSION 3.22)

# Replaces OUTPUT by content only when it differs, so that a file's time stamp changes with it.
function(write_if_different output content)
  file(WRITE "${output}.new" "${content}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

function(gzip_if_different input output)
  execute_process(COMMAND ${GZIP} -9n -c "${input}" OUTPUT_FILE "${output}.new"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${output}.new")
    message(FATAL_ERROR "gzip could not compress ${input}")
  endif()
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()

get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_folder}")

if(MODE STREQUAL "gzip")
  gzip_if_different("${INPUT}" "${OUTPUT}")

elseif(MODE STREQUAL "copyright")
  # LICENSE: a title line, the copyright line, then the permission text. The copyright file takes
  # the holders from the copyright line and the permission text as the body of its licence field,
  # each line indented by a space and each empty line written as " .".
  file(STRINGS "${LICENSE_FILE}" lines)
  set(holders)
  set(body)
  set(in_text false)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\([cC]\\) (.+)$")
      set(holders "${CMAKE_MATCH_1}")
      set(in_text true)
    elseif(in_text)
      if(line STREQUAL "")
        string(APPEND body "\n .")
      else()
        string(APPEND body "\n ${line}")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "^\n \\." "" body "${body}")
  if(NOT holders OR NOT body)
    message(FATAL_ERROR "${LICENSE_FILE} has no \"Copyright (c) ...\" line followed by the licence")
  endif()
  write_if_different("${OUTPUT}"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${UPSTREAM_NAME}
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holders}
License: Expat${body}
")

elseif(MODE STREQUAL "changelog")
  file(STRINGS "${VERSION_FILE}" version LIMIT_COUNT 1)
  if(NOT version MATCHES "\\+r([0-9]+)$")
    message(FATAL_ERROR "${VERSION_FILE} holds no package version: \"${version}\"")
  endif()
  set(count ${CMAKE_MATCH_1})
  # Dated by the last commit, so that the same history gives the same file; a tree without history
  # takes SOURCE_DATE_EPOCH when set, else the designed version's date.
  set(epoch)
  find_program(GIT_PROGRAM git)
  if(GIT_PROGRAM)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch RESULT_VARIABLE git_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch)
    endif()
  endif()
  if(NOT epoch AND NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch 1637366400) # 2021-11-20 00:00:00 UTC
  endif()
  if(epoch)
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH; day and month names are the C locale's, as the
  # changelog format asks.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(count EQUAL 0)
    set(origin "a source tree without git history")
  else()
    set(origin "the ${count} commits of the project's history")
  endif()
  write_if_different("${OUTPUT}.txt"
"vqx-tool (${version}) unstable; urgency=medium

  * Built from ${origin}.
  * vqx-tool and vqx-tool-plnw, the service tools of the V-QX-HV55 and
    V-QX-PLNW control devices, with the command-line companion vqx-cli and
    the device simulator vqx-sim.

 -- ${MAINTAINER}  ${date}
")
  gzip_if_different("${OUTPUT}.txt" "${OUTPUT}")

else()
  message(FATAL_ERROR "package-docs.cmake: unknown MODE \"${MODE}\"")
endif()
