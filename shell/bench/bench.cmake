# The benchmark of the real program (not a test): scripts/bench.sh builds and runs it.
# It drives the automation build, so it exists only there.
if(NIMB_AUTOMATION)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 x11)
  pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

  # The reference: a bare WebKitGTK page that reports its first script message.
  add_executable(nimb-bare-page ${CMAKE_CURRENT_LIST_DIR}/bare_page.cpp)
  target_link_libraries(nimb-bare-page PRIVATE PkgConfig::BENCH_WEBKIT)
  set_target_properties(nimb-bare-page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # Makes the benchmark's sprite strip and sees when it is first on the screen.
  add_executable(nimb-screen-tool ${CMAKE_CURRENT_LIST_DIR}/screen_tool.cpp)
  target_link_libraries(nimb-screen-tool PRIVATE PkgConfig::BENCH_WEBKIT)
  set_target_properties(nimb-screen-tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  add_executable(nimb-bench ${CMAKE_CURRENT_LIST_DIR}/bench.cpp ${CMAKE_CURRENT_LIST_DIR}/procfs.cpp)
  target_link_libraries(nimb-bench PRIVATE nlohmann_json::nlohmann_json PkgConfig::BENCH_HTTPLIB)
  target_compile_definitions(nimb-bench PRIVATE
    NIMB_DEFAULT_PROGRAM="$<TARGET_FILE:quorvel-nimb>"
    NIMB_BARE_PAGE="$<TARGET_FILE:nimb-bare-page>"
    NIMB_SCREEN_TOOL="$<TARGET_FILE:nimb-screen-tool>"
    NIMB_BENCH_PAGE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/page_bench.js")
  set_target_properties(nimb-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(nimb-bench quorvel-nimb nimb-bare-page nimb-screen-tool)
endif()
