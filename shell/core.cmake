# Dispatcher, start-up and the program itself; included by shell/CMakeLists.txt.
add_library(pet_shell_core STATIC dispatch.cpp run.cpp)
target_link_libraries(pet_shell_core PUBLIC pet_shell_window pet_shell_data pet_webshell_autostart pet_capture pet_petpacks pet_update pet_records pet_webshell pet_context)
if(NIMB_AUTOMATION)
  # Test builds only: the claim's request limit from the environment.
  target_compile_definitions(pet_shell_core PRIVATE NIMB_AUTOMATION=1)
endif()

add_executable(quorvel-nimb main.cpp)
if(TARGET pet_webshell_libraries_first)
  target_link_libraries(quorvel-nimb PRIVATE pet_webshell_libraries_first)
endif()
target_link_libraries(quorvel-nimb PRIVATE pet_shell_core)
set_target_properties(quorvel-nimb PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(WIN32)
  # A GUI program: it opens no console. The WebView2 loader is loaded from beside it.
  set_target_properties(quorvel-nimb PROPERTIES WIN32_EXECUTABLE TRUE)
  add_custom_command(TARGET quorvel-nimb POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${NIMB_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/WebView2Loader.dll
    VERBATIM)
  include(${CMAKE_CURRENT_SOURCE_DIR}/resources.cmake)
endif()
# The region-capture helper runs from beside the program.
if(TARGET quorvel-nimb-capture)
  add_dependencies(quorvel-nimb quorvel-nimb-capture)
endif()
# So is the web process's extension, from lib/<package>/ beside it.
if(TARGET nimb_page_extension)
  add_dependencies(quorvel-nimb nimb_page_extension)
endif()

# The real program under Xvfb, driven through WebKitWebDriver: test builds only.
if(NIMB_AUTOMATION AND NIMB_TESTS)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(X11 REQUIRED)
  nimb_add_test(program_test
    SOURCES program_test.cpp page_extension_test.cpp
    LIBS CURL::libcurl pet_petpacks pet_store pet_test_support ZLIB::ZLIB X11::X11 X11::Xext
    PROPERTIES LABELS program RUN_SERIAL TRUE)
  target_compile_definitions(program_test PRIVATE NIMB_DEFAULT_PROGRAM="$<TARGET_FILE:quorvel-nimb>"
    NIMB_PAGE_EXTENSION="$<TARGET_FILE:nimb_page_extension>"
    NIMB_PAGE_EXTENSION_FROM_BINDIR="${NIMB_PAGE_EXTENSION_FROM_BINDIR}")
  add_dependencies(program_test quorvel-nimb)
  nimb_add_test(page_policy_test
    SOURCES page_policy_test.cpp
    LIBS CURL::libcurl pet_test_support
    PROPERTIES LABELS program RUN_SERIAL TRUE)
  target_compile_definitions(page_policy_test PRIVATE NIMB_DEFAULT_PROGRAM="$<TARGET_FILE:quorvel-nimb>")
  add_dependencies(page_policy_test quorvel-nimb)
endif()

nimb_add_test(shell_dispatch_test SOURCES dispatch_test.cpp LIBS pet_shell_core)
if(NOT WIN32)
  # It weighs the heap with glibc's malloc statistics.
  nimb_add_test(shell_hostile_page_test SOURCES hostile_page_test.cpp LIBS pet_shell_core)
endif()
# The release program started as the user starts it, on a display of its own: test builds
# without automation only, so it is the program the user gets.
if(NIMB_TESTS AND NOT NIMB_AUTOMATION AND NOT WIN32)
  find_package(CURL REQUIRED)
  nimb_add_test(release_program_test
    SOURCES release_program_test.cpp
    LIBS CURL::libcurl nlohmann_json::nlohmann_json)
  target_compile_definitions(release_program_test PRIVATE NIMB_DEFAULT_PROGRAM="$<TARGET_FILE:quorvel-nimb>")
  add_dependencies(release_program_test quorvel-nimb)
endif()
