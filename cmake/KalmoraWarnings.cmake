# Warnings for every target of ours: -Wall -Wextra -Wshadow, and -Wconversion
# -Wsign-conversion on the client side (the server has two loops over chars left
# to convert). With KALMORA_WERROR (the README's test command turns it on) any
# warning in our own files fails the build. JUCE's sources (kjuce) and Debian's
# headers are left alone: their include folders are system folders for our targets.
option(KALMORA_WERROR "Treat warnings in our own targets as errors" OFF)

set(KALMORA_WARNING_FLAGS -Wall -Wextra -Wshadow)

include(${CMAKE_CURRENT_LIST_DIR}/KalmoraTargets.cmake)

function(kalmora_apply_warnings)
  kalmora_own_compiled_targets(targets)
  foreach(t ${targets})
    target_compile_options(${t} PRIVATE ${KALMORA_WARNING_FLAGS})
    get_target_property(dir ${t} SOURCE_DIR)
    if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/server")
      target_compile_options(${t} PRIVATE -Wconversion -Wsign-conversion)
    endif()
    if(KALMORA_WERROR)
      target_compile_options(${t} PRIVATE -Werror)
    endif()
  endforeach()
endfunction()
