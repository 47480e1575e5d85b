# Runs `kemrotool mp4 FILE` (or another subcommand given as SUBCOMMAND) on a file it must refuse
# and checks the refusal: exit code 1, nothing on standard output, and one line on standard error
# that names the file once.
#   cmake -DKEMROTOOL=... -DFILE=... [-DSUBCOMMAND=...] -P expect_one_error_line.cmake
if(NOT DEFINED SUBCOMMAND)
    set(SUBCOMMAND mp4)
endif()
execute_process(COMMAND ${KEMROTOOL} ${SUBCOMMAND} ${FILE}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 1)
    message(FATAL_ERROR "exit code ${result}, not 1")
endif()
if(NOT out STREQUAL "")
    message(FATAL_ERROR "printed on standard output:\n${out}")
endif()
string(REGEX MATCHALL "\n" newlines "${err}")
list(LENGTH newlines lines)
if(NOT lines EQUAL 1 OR NOT err MATCHES "^kemrotool: [^\n]+\n$")
    message(FATAL_ERROR "not one line on standard error:\n${err}")
endif()
string(FIND "${err}" "${FILE}" first)
string(FIND "${err}" "${FILE}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "the file is not named once:\n${err}")
endif()
message(STATUS "${err}")
