# Test registration: every GoogleTest executable of ours goes through here, so
# each of its tests carries a ctest label (unit, screens, server, faults, ...).
#
#   kalmora_gtest(target LABEL label [ENVIRONMENT var=value...])
function(kalmora_gtest target)
  cmake_parse_arguments(ARG "" "LABEL" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "kalmora_gtest(${target}): a LABEL is required")
  endif()
  set(properties LABELS ${ARG_LABEL})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
