# Runs the demo game as the README does, with --state, and checks the
# document it wrote.
# EMULATOR: the words, joined by "|", that start a program of a cross build
# (empty natively).
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${emulator} ${MAKE_DEMO} ${WORK}/game RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_demo_game failed: ${rc}")
endif()
foreach(ms 1500 8000)
  execute_process(COMMAND ${emulator} ${QTESSEL3} --out ${WORK}/out-${ms} --ms ${ms} --state ${WORK}/state-${ms}.json
                    --press 3000:down --press 3500:return --click 5000:607,90 ${WORK}/game
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qtessel3 failed: ${rc}\n${out}${err}")
  endif()
endforeach()
# qtessel3 is a host of the plug-in: its document is the engine's with the
# runtime's and the plug-in's members added.
execute_process(COMMAND python3 ${CHECKER} --host ${SCHEMA} ${WORK}/state-1500.json ${WORK}/state-8000.json
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the state documents fail the checker")
endif()
