# JUCE compiled once into one static library that every executable links.
# JUCE's module targets are INTERFACE libraries that would otherwise be
# recompiled into every target that links them.
add_library(kjuce STATIC)

target_link_libraries(kjuce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags
)

target_compile_definitions(kjuce PUBLIC
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XCURSOR=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_MODULE_AVAILABLE_juce_core=1
  JUCE_MODULE_AVAILABLE_juce_events=1
  JUCE_MODULE_AVAILABLE_juce_data_structures=1
  JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1
  JUCE_MODULE_AVAILABLE_juce_cryptography=1
)

# Re-export what the INTERFACE module targets gave kjuce, so users see the
# same include paths and definitions without compiling JUCE again.
# As system folders, so that our warning flags do not report JUCE's own headers.
target_include_directories(kjuce SYSTEM INTERFACE $<TARGET_PROPERTY:kjuce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kjuce INTERFACE $<TARGET_PROPERTY:kjuce,COMPILE_DEFINITIONS>)

pkg_check_modules(KJUCE_SYS REQUIRED IMPORTED_TARGET libpng libjpeg zlib freetype2 fontconfig)
target_link_libraries(kjuce PUBLIC CURL::libcurl PkgConfig::KJUCE_SYS Threads::Threads ${CMAKE_DL_LIBS} rt)

# <JuceHeader.h> for everything that links kjuce.
target_include_directories(kjuce INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)

# The software renderer fills every pixel the editor paints; its blending loops need the
# optimiser's vector passes to keep a frame at display scale 2 within budget.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp TARGET_DIRECTORY kjuce PROPERTIES COMPILE_OPTIONS "-O3")
