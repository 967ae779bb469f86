# Cross-compiling for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The POSIX-thread variant: scripts/cross-qt5.sh builds Qt with it, and C++ code linked together
# must share one libstdc++ threading model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Tools run on the host; libraries, headers and packages come from the target's roots only.
# Prefix paths count as roots, so a cross-built Qt given there is found as it is.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# A Qt 4 chosen by its qmake (-DQT_QMAKE_EXECUTABLE=...) is a root too: FindQt4 looks for its
# libraries in the folders qmake reports, which would otherwise be taken as under the roots.
# The real file's: a qmake linked from elsewhere (~/bin, a distribution's alternatives) reports
# its own installation, not the link's.
if(QT_QMAKE_EXECUTABLE)
    get_filename_component(_kelvarostimbrel_qt4 "${QT_QMAKE_EXECUTABLE}" REALPATH)
    get_filename_component(_kelvarostimbrel_qt4 "${_kelvarostimbrel_qt4}" DIRECTORY)
    get_filename_component(_kelvarostimbrel_qt4 "${_kelvarostimbrel_qt4}" DIRECTORY)
    list(APPEND CMAKE_FIND_ROOT_PATH "${_kelvarostimbrel_qt4}")
endif()
