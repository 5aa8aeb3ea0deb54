# Labels of the discovered end-to-end tests: every test is e2e, demo and
# tsan; a demo kind's run adds its area, the chaining cases add chaining.
# The time limit comes from tessel_test (scaled under an emulator); this
# script, read when ctest runs, sets the labels only.
foreach(t IN LISTS e2e_tests_TESTS)
  set(labels e2e demo tsan)
  if(t MATCHES "/tes1( |$)")
    list(APPEND labels tes1_cmds)
  elseif(t MATCHES "/tes2( |$)")
    list(APPEND labels tes2_cmds)
  elseif(t MATCHES "/tes3( |$)")
    list(APPEND labels tes3_cmds tes3_y)
  elseif(t MATCHES "/(tarlow_vesk|fervane2|brisk4|kovent2)( |$)")
    list(APPEND labels ${CMAKE_MATCH_1})
  elseif(t MATCHES "^Chaining\\.")
    list(APPEND labels chaining)
  endif()
  set_tests_properties("${t}" PROPERTIES LABELS "${labels}")
endforeach()
