# The to-do, desktop-state, speech and desktop-integration commands; included by
# shell/CMakeLists.txt.
if(NOT NIMB_HOMEPAGE_URL MATCHES "^https://[^ \"]+$")
  message(FATAL_ERROR "NIMB_HOMEPAGE_URL must be an https address: '${NIMB_HOMEPAGE_URL}'")
endif()

if(WIN32)
  set(NIMB_URL_OPENER explorer.exe)
else()
  set(NIMB_URL_OPENER xdg-open)
endif()

add_library(pet_shell_data STATIC
  todo_commands.cpp
  desktop_commands.cpp
  speech_commands.cpp)
target_link_libraries(pet_shell_data PUBLIC pet_store pet_petpacks pet_records Threads::Threads PRIVATE pet_webshell_core pet_webshell_process)
target_compile_definitions(pet_shell_data PRIVATE NIMB_HOMEPAGE_URL="${NIMB_HOMEPAGE_URL}"
  # The program that opens an address in the user's browser.
  PUBLIC NIMB_URL_OPENER="${NIMB_URL_OPENER}")

if(WIN32)
  set(shell_data_platform_tests)
  set(shell_data_platform_test_libs)
else()
  set(shell_data_platform_tests desktop_commands_test.cpp)
  # The desktop-state load against a failing rename.
  set(shell_data_platform_test_libs pet_file_faults)
endif()
nimb_add_test(shell_data_test
  SOURCES
    todo_commands_test.cpp
    speech_commands_test.cpp
    ${shell_data_platform_tests}
  LIBS pet_shell_data pet_webshell_autostart pet_webshell_core ${shell_data_platform_test_libs})
if(TARGET shell_data_test)
  target_compile_definitions(shell_data_test PRIVATE NIMB_HOMEPAGE_URL="${NIMB_HOMEPAGE_URL}")
endif()
