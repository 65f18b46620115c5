# `cmake --install`: the program and its capture helper, and on XDG desktops the
# application entry and the hicolor icons. Included by shell/CMakeLists.txt.
include(GNUInstallDirs)
install(TARGETS quorvel-nimb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32 AND TARGET quorvel-nimb-capture)
  # The capture command looks for its helper beside the running program.
  install(TARGETS quorvel-nimb-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The same file name as the start-at-login entry.
  set(entry ${CMAKE_CURRENT_BINARY_DIR}/ZorblinNimb.desktop)
  install(CODE "
    set(NIMB_ENTRY_TEMPLATE \"${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.in\")
    set(NIMB_ENTRY_OUTPUT \"${entry}\")
    set(NIMB_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(NIMB_PROGRAM_NAME \"$<TARGET_FILE_NAME:quorvel-nimb>\")
    set(NIMB_DISPLAY_NAME \"ZorblinNimb\")
    set(NIMB_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(NIMB_ICON_NAME \"${NIMB_PACKAGE_NAME}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.cmake\")")
  install(FILES ${entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  foreach(icon IN ITEMS "32x32|icon-32.png" "128x128|icon-128.png" "256x256|icon-128@2x.png")
    string(REPLACE "|" ";" icon "${icon}")
    list(GET icon 0 size)
    list(GET icon 1 file)
    install(FILES ${CMAKE_SOURCE_DIR}/frontend/icons/${file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${NIMB_PACKAGE_NAME}.png)
  endforeach()

  if(NIMB_TESTS)
    find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
    add_test(NAME install_tree
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_PREFIX}
                     ${DESKTOP_FILE_VALIDATE})
  endif()
endif()
