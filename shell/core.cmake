# Dispatcher, start-up and the program itself; included by shell/CMakeLists.txt.
add_library(pet_shell_core STATIC dispatch.cpp run.cpp)
target_link_libraries(pet_shell_core PUBLIC pet_shell_window pet_records pet_webshell pet_context)

add_executable(quorvel-nimb main.cpp)
target_link_libraries(quorvel-nimb PRIVATE pet_shell_core)
set_target_properties(quorvel-nimb PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
