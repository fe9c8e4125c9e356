# Cross-building the Windows program with mingw-w64 from Debian's packages,
# posix thread model. MINGW_TRIPLE comes from the architecture's own file.
if(CMAKE_HOST_WIN32)
  # On Windows, in MSYS2's MinGW-w64 shell, the same presets build natively
  # with the shell's compilers, and the tests run as they are.
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
  set(CMAKE_RC_COMPILER windres)
  return()
endif()
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The programs built run here under Wine, in a prefix of the build's own
# (tests/windows/wine_run.sh): ctest puts this before every test command.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_run.sh
    ${CMAKE_BINARY_DIR}/wine)
