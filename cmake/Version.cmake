# Writes the version header at build time: the designed version's date stays the base, the package
# version adds the number of commits (20211120+r<N>). A source tree without git history says so
# and counts 0. Run as: cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION_FILE=... -P Version.cmake
set(designed 20211120)
set(count 0)
set(from_history false)
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE git_count RESULT_VARIABLE git_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_result EQUAL 0 AND git_count MATCHES "^[0-9]+$")
    set(count ${git_count})
    set(from_history true)
  endif()
endif()
if(NOT from_history)
  message(STATUS "No git history in ${SOURCE_DIR}: the package version counts 0 commits")
endif()
set(package_version "${designed}+r${count}")
set(content "// Written by cmake/Version.cmake at build time; do not edit.
#pragma once
#define VQX_DESIGNED_VERSION \"${designed}\"
#define VQX_PACKAGE_VERSION \"${package_version}\"
#define VQX_VERSION_FROM_HISTORY ${from_history}
")
set(temporary "${OUTPUT}.new")
file(WRITE ${temporary} "${content}")
file(COPY_FILE ${temporary} ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${temporary})
file(WRITE "${VERSION_FILE}.new" "${package_version}\n")
file(COPY_FILE "${VERSION_FILE}.new" ${VERSION_FILE} ONLY_IF_DIFFERENT)
file(REMOVE "${VERSION_FILE}.new")
