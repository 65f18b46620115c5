# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so
# std::thread and std::mutex work), linked statically so the programs run without
# the compiler's DLLs beside them. Libraries come from NIMB_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NIMB_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NIMB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMB_MINGW_TRIPLET}-windres)

set(NIMB_WINDOWS_PREFIX "" CACHE PATH "Where the cross-built libraries are installed")
set(CMAKE_FIND_ROOT_PATH /usr/${NIMB_MINGW_TRIPLET} ${NIMB_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads only the cross-built libraries' .pc files. CMake reads this file
# again for each of its compiler checks, without the prefix: those leave it alone.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMB_WINDOWS_PREFIX)
if(NIMB_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${NIMB_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${NIMB_MINGW_TRIPLET}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 APIs (the handle list of CreateProcess, SHGetKnownFolderPath).
set(NIMB_WINDOWS_DEFINES "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_C_FLAGS_INIT "${NIMB_WINDOWS_DEFINES}")
set(CMAKE_CXX_FLAGS_INIT "${NIMB_WINDOWS_DEFINES}")

find_program(NIMB_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMB_WINE})
# Every library is a static archive: pkg-config must name what each one needs in turn.
set(PKG_CONFIG_ARGN --static)
