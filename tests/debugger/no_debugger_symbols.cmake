# Fails when the library holds any symbol of the debugger.
execute_process(COMMAND nm -C ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]*(ScenarioDebugger|DebugState|cli_command_loop|eval_condition|load_debug_info|ConsoleState|global_interrupt_flag|tessel3::debugger_)[^\n]*" hits "${syms}")
if(hits)
  message(FATAL_ERROR "debugger symbols in ${LIB}:\n${hits}")
endif()
