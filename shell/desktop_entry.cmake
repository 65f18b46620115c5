# Writes the application entry at install time, so that Exec names the program under the
# prefix the install really uses (`cmake --install --prefix` included; DESTDIR is not part
# of it). Run from the install script with the NIMB_* variables set.
if(IS_ABSOLUTE "${NIMB_BINDIR}")
  set(program "${NIMB_BINDIR}/${NIMB_PROGRAM_NAME}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${NIMB_BINDIR}/${NIMB_PROGRAM_NAME}")
endif()
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(NIMB_EXEC "${program}")
else()
  # Exec's quoting: inside double quotes a backslash goes before " ` $ and \, then the
  # entry's string rule doubles every backslash; a literal % is written %%.
  string(REPLACE "\\" "\\\\" quoted "${program}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(NIMB_EXEC "\"${quoted}\"")
endif()
configure_file("${NIMB_ENTRY_TEMPLATE}" "${NIMB_ENTRY_OUTPUT}" @ONLY)
