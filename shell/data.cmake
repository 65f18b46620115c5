# The to-do, desktop-state, speech and desktop-integration commands, and the Linux
# start-at-login facility; included by shell/CMakeLists.txt.
if(NOT NIMB_HOMEPAGE_URL MATCHES "^https://[^ \"]+$")
  message(FATAL_ERROR "NIMB_HOMEPAGE_URL must be an https address: '${NIMB_HOMEPAGE_URL}'")
endif()

add_library(pet_webshell_autostart STATIC
  ${CMAKE_SOURCE_DIR}/webshell/autostart_xdg.cpp)

add_library(pet_shell_data STATIC
  todo_commands.cpp
  desktop_commands.cpp
  speech_commands.cpp)
target_link_libraries(pet_shell_data PUBLIC pet_store pet_petpacks pet_records Threads::Threads)
target_compile_definitions(pet_shell_data PRIVATE NIMB_HOMEPAGE_URL="${NIMB_HOMEPAGE_URL}")

nimb_add_test(shell_data_test
  SOURCES
    todo_commands_test.cpp
    desktop_commands_test.cpp
    speech_commands_test.cpp
    ${CMAKE_SOURCE_DIR}/webshell/autostart_xdg_test.cpp
  LIBS pet_shell_data pet_webshell_autostart)
if(TARGET shell_data_test)
  target_compile_definitions(shell_data_test PRIVATE NIMB_HOMEPAGE_URL="${NIMB_HOMEPAGE_URL}")
endif()
