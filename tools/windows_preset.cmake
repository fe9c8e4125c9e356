# What the windows and windows-x86 presets check of where they are used, so
# that a wrong shell stops at once with the shell to use rather than building
# the wrong program. Included before the project's languages are set up (the
# shell) and after (the width the compiler makes).
#
#   UPDATER_MSYSTEM       the MSYS2 shell the preset builds in on Windows
#   UPDATER_POINTER_SIZE  the pointer size of the program it builds: 8 or 4
if(NOT DEFINED CMAKE_SIZEOF_VOID_P)
  # MSYS2 names its shell in MSYSTEM. The MSYS shell's CMake is not a Windows
  # program, and UCRT64's packages differ from MINGW64's: either builds
  # something else than the preset means, or fails far from the cause.
  if(DEFINED ENV{MSYSTEM} AND NOT "$ENV{MSYSTEM}" STREQUAL "${UPDATER_MSYSTEM}")
    message(FATAL_ERROR "This preset builds in MSYS2's ${UPDATER_MSYSTEM} shell, not in "
      "$ENV{MSYSTEM}: open \"MSYS2 ${UPDATER_MSYSTEM}\" and install the README's packages "
      "for it.")
  endif()
  return()
endif()
if(NOT CMAKE_SIZEOF_VOID_P EQUAL UPDATER_POINTER_SIZE)
  math(EXPR made "${CMAKE_SIZEOF_VOID_P} * 8")
  math(EXPR wanted "${UPDATER_POINTER_SIZE} * 8")
  message(FATAL_ERROR "This preset builds the ${wanted}-bit program, but the compiler "
    "${CMAKE_CXX_COMPILER} makes ${made}-bit code: on Windows, build it in MSYS2's "
    "${UPDATER_MSYSTEM} shell.")
endif()
