# Which targets are ours, for flags applied to all of them at the end of the
# configuration (warnings, sanitizers).
include_guard(GLOBAL)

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
