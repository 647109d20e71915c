# Runs the built tvmsgtool (under EMULATOR when cross-built) and checks its exit status and output.
#   -DTOOL=path -DEMULATOR=cmd (may be empty) -DARGS=a|b|c -DSTATUS=n
#   [-DOUT_MATCH=regex] [-DERR_MATCH=regex] [-DOUT_FILE=path] [-DSAME_AS=path] [-DWORKDIR=path]
# Files the program writes are named relative to WORKDIR: a Windows program is given Windows
# paths, and a relative one is that on both targets.
string(REPLACE "|" ";" args "${ARGS}")
set(output_options OUTPUT_VARIABLE out)
if(OUT_FILE)
  set(output_options OUTPUT_FILE ${OUT_FILE})
endif()
if(NOT WORKDIR)
  set(WORKDIR .)
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} ${args} RESULT_VARIABLE status ${output_options}
                WORKING_DIRECTORY ${WORKDIR}
                ERROR_VARIABLE err TIMEOUT 60)
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\nstdout: ${out}\nstderr: ${err}")
endif()
if(OUT_MATCH AND NOT out MATCHES "${OUT_MATCH}")
  message(FATAL_ERROR "stdout does not match ${OUT_MATCH}:\n${out}")
endif()
if(ERR_MATCH AND NOT err MATCHES "${ERR_MATCH}")
  message(FATAL_ERROR "stderr does not match ${ERR_MATCH}:\n${err}")
endif()
if(SAME_AS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT_FILE} ${SAME_AS}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${OUT_FILE} differs from ${SAME_AS}")
  endif()
endif()
