# Replays fuzz/replay/seeds/ through the broken target and expects the run to fail on the seed
# that breaks it, after the seed before it passed, and to stop there.
#   cmake -DREPLAY=<executable> -DSEEDS=<folder> -P expect_failure.cmake
execute_process(COMMAND "${REPLAY}" "${SEEDS}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
message(STATUS "replay ended with ${status}:\n${output}")
if(status EQUAL 0)
  message(FATAL_ERROR "a replay with a broken seed succeeded")
endif()
foreach(expected "seed [^\n]*/1-passes" "seed [^\n]*/2-breaks" "fuzz property broken: the input does not start with break")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "the replay's output lacks \"${expected}\"")
  endif()
endforeach()
if(output MATCHES "3-never-reached|seeds passed")
  message(FATAL_ERROR "the replay went on past the broken seed")
endif()
