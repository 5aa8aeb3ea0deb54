# Fails when the library holds any symbol of the debugger. grep does the
# matching: the library's symbol list runs to tens of megabytes, which CMake's
# own regular expressions take many seconds to scan.
execute_process(COMMAND nm -C ${LIB}
  COMMAND grep -E "ScenarioDebugger|DebugState|cli_command_loop|eval_condition|load_debug_info|ConsoleState|global_interrupt_flag|tessel3::debugger_"
  OUTPUT_VARIABLE hits RESULTS_VARIABLE rcs ERROR_VARIABLE err)
list(GET rcs 0 nm_rc)
list(GET rcs 1 grep_rc)
if(NOT nm_rc EQUAL 0 OR grep_rc GREATER 1)
  message(FATAL_ERROR "nm failed on ${LIB}: ${err}")
endif()
if(hits)
  message(FATAL_ERROR "debugger symbols in ${LIB}:\n${hits}")
endif()
