# Post-link check of the module:
#   cmake -DMODULE=path -DLIMIT=bytes [-DOBJDUMP=objdump] -P check_module.cmake
# A package's module searches its own file for the archive marker and for
# the translation block's marker: holding either one whole, it would find
# its own bytes. And the search reads only the first 512 KB of the file, so
# the module and a translation block must fit well inside that; the limit
# the build passes is the module's size budget, far below.
cmake_minimum_required(VERSION 3.20)
file(SIZE "${MODULE}" size)
message(STATUS "kivsfx module: ${MODULE}: ${size} bytes")
if(size GREATER LIMIT)
  message(FATAL_ERROR "the module is ${size} bytes, more than its budget of ${LIMIT} "
                      "(it travels with every package)")
endif()
# Only the system's DLLs: a runtime DLL (libstdc++, libgcc, winpthread)
# would have to travel with every package.
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p "${MODULE}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll MATCHES "^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|msvcrt)\\.dll$")
      message(FATAL_ERROR "the module imports ${dll}, which is not a system DLL")
    endif()
  endforeach()
endif()
file(READ "${MODULE}" content HEX)
# "Kiv!" 1A 07 00 and "***messages**"
foreach(marker 4b6976211a0700 2a2a2a6d657373616765732a2a)
  set(rest "${content}")
  set(offset 0)
  while(TRUE)
    string(FIND "${rest}" "${marker}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR position "${offset} + ${at}")
    math(EXPR odd "${position} % 2")
    if(odd EQUAL 0)
      math(EXPR byte "${position} / 2")
      message(FATAL_ERROR "the module holds the marker ${marker} whole at byte ${byte}: "
                          "a package would take its own bytes for it")
    endif()
    # A match across two bytes' digits is no match: search on after it.
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    math(EXPR offset "${offset} + ${next}")
  endwhile()
endforeach()
