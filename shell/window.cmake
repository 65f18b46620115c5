# The pet window's geometry and pointer commands; included by shell/CMakeLists.txt.
add_library(pet_shell_window STATIC
  window_layout.cpp
  window_commands.cpp
)
target_link_libraries(pet_shell_window PUBLIC pet_records)

nimb_add_test(shell_window_test
  SOURCES window_layout_test.cpp window_commands_test.cpp
  LIBS pet_shell_window
)
