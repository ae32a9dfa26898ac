# Warnings for every target of ours: -Wall -Wextra -Wshadow, and -Wconversion
# -Wsign-conversion on the client side (the server has two loops over chars left
# to convert). With KALMORA_WERROR (the README's test command turns it on) any
# warning in our own files fails the build. JUCE's sources (kjuce) and Debian's
# headers are left alone: their include folders are system folders for our targets.
option(KALMORA_WERROR "Treat warnings in our own targets as errors" OFF)

set(KALMORA_WARNING_FLAGS -Wall -Wextra -Wshadow)
# Compiled from JUCE's or other generated sources, not ours.
set(KALMORA_FOREIGN_TARGETS kjuce kalmora_resources)

# Every build-system target defined in a folder and the folders below it.
function(kalmora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kalmora_collect_targets(${sub} subTargets)
    list(APPEND targets ${subTargets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Our compiled targets: everything but JUCE's, interface and utility targets.
function(kalmora_own_compiled_targets out)
  kalmora_collect_targets(${PROJECT_SOURCE_DIR} all)
  set(own "")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$"
       AND NOT t IN_LIST KALMORA_FOREIGN_TARGETS)
      list(APPEND own ${t})
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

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
