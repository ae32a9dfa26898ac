# The sanitizer build, a second build folder of the README's test command
# (scripts/test.sh): our own code with AddressSanitizer and UndefinedBehavior-
# Sanitizer, every test of that folder labelled "sanitize". Whatever test
# executable a folder registers is built and run there too; the end-to-end
# test, the fuzzers (which carry their own sanitizers) and the benchmarks are
# left out. A test that cannot run under the sanitizers can be skipped with
# if(NOT KALMORA_SANITIZE).
#
# JUCE (kjuce) stays uninstrumented: ASan replaces malloc and free for the whole
# process, so mixing is sound (JUCE's own memory faults go unseen), and kjuce's
# objects then come from the same compiler cache as the main build's.
set(KALMORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

include(${CMAKE_CURRENT_LIST_DIR}/KalmoraTargets.cmake)

function(kalmora_apply_sanitizers)
  kalmora_own_compiled_targets(targets)
  foreach(t ${targets})
    # GCC 12 reports "may be used uninitialized" inside libstdc++ (std::regex, std::function) once
    # AddressSanitizer instruments the code; the main build keeps that warning.
    target_compile_options(${t} PRIVATE ${KALMORA_SANITIZE_FLAGS} -Wno-maybe-uninitialized)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${t} PRIVATE ${KALMORA_SANITIZE_FLAGS})
    endif()
  endforeach()
endfunction()
