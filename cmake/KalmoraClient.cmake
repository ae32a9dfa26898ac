# The client: one static library with everything but main, linked by the
# Kalmora executable, the tests and the benchmarks.
add_library(kalmora_client STATIC)
target_include_directories(kalmora_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kalmora_client PUBLIC kjuce CURL::libcurl)
if(TARGET tricore)
  target_link_libraries(kalmora_client PUBLIC tricore)
endif()

kalmora_add_folder(resources)
kalmora_add_folder(net)
kalmora_add_folder(tri)
kalmora_add_folder(screens)
kalmora_add_folder(app)

juce_add_gui_app(Kalmora
  PRODUCT_NAME "Kalmora"
  VERSION ${PROJECT_VERSION}
  NEEDS_CURL TRUE)
target_sources(Kalmora PRIVATE app/Main.cpp)
target_link_libraries(Kalmora PRIVATE kalmora_client)

# Tris made from picture files with the client's own editor, for starter packs.
kalmora_add_folder(tools/tri-from-picture)
