# Writes a C++ source holding the PEM bundle INPUT as a byte array (run with cmake -P).
file(READ "${INPUT}" bundle HEX)
string(LENGTH "${bundle}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "The root certificate bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bundle}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include \"petpacks/detail/root_certificates.hpp\"\n\n"
  "namespace petpacks::detail {\n\n"
  "const unsigned char BUILT_IN_ROOT_CERTIFICATES[] = {\n${bytes}\n};\n"
  "const std::size_t BUILT_IN_ROOT_CERTIFICATES_SIZE = ${size};\n\n"
  "}  // namespace petpacks::detail\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
