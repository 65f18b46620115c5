# The user's journeys on the real window (test builds with automation only).
if(NIMB_AUTOMATION AND NIMB_TESTS)
  find_package(X11 REQUIRED)
  set(journey_pack ${CMAKE_BINARY_DIR}/journey-pack)
  add_custom_command(
    OUTPUT ${journey_pack}/manifest.json
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/demo-pack.sh ${journey_pack}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/demo-pack.sh
    COMMENT "Drawing the demo pack"
    VERBATIM)
  add_custom_target(journey_pack DEPENDS ${journey_pack}/manifest.json)
  nimb_add_test(journey_test
    SOURCES journey_test.cpp
    LIBS CURL::libcurl pet_petpacks pet_store pet_test_support pet_webshell_updater_testing PkgConfig::CPP_HTTPLIB OpenSSL::SSL
      OpenSSL::Crypto ZLIB::ZLIB X11::X11 X11::Xext
    PROPERTIES LABELS program RUN_SERIAL TRUE)
  target_compile_definitions(journey_test PRIVATE NIMB_DEFAULT_PROGRAM="$<TARGET_FILE:quorvel-nimb>"
    NIMB_JOURNEY_PACK="${journey_pack}" NIMB_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(journey_test quorvel-nimb journey_pack)
endif()
