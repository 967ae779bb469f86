# The DLLs a Windows program needs beside it, found from its own imports and those of its Qt
# platform plugin with CMake's runtime-dependency support, then copied (build tree) or installed
# (cmake --install, cpack) into one folder with the program; the plugin goes to platforms/.
#
# Every import is either found in one of DIRECTORIES (Qt's DLL folder, the MinGW runtime's),
# and deployed, or is a Windows system DLL: one that the MinGW sysroot has an import library
# for (SYSTEM_LIBRARY_DIR/lib<name>.a), as it has for the Windows API's DLLs. Anything else is
# an error, so a missing DLL shows here and not on a tester's machine.
#
# As a script:  cmake -DEXECUTABLE=... [-DPLUGIN=...] -DDIRECTORIES=a|b -DSYSTEM_LIBRARY_DIR=...
#                     -DOBJDUMP=... -DSCRATCH=... -DDESTINATION=... -P KelvarostimbrelRuntime.cmake
# (SCRATCH: a folder for a moment's copy of the program, e.g. in the build tree.)
# From install(CODE): the same variables, then include() this file; set INSTALL to install into
# DESTINATION (DESTDIR and the install manifest included) instead of copying.
cmake_minimum_required(VERSION 3.16)

foreach(variable EXECUTABLE DIRECTORIES SYSTEM_LIBRARY_DIR OBJDUMP SCRATCH DESTINATION)
    if(NOT ${variable})
        message(FATAL_ERROR "KelvarostimbrelRuntime.cmake: ${variable} is not set")
    endif()
endforeach()
string(REPLACE "|" ";" directories "${DIRECTORIES}")

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")

# Resolved from a copy of the program in a folder of its own: the DLLs already copied beside the
# program in the build tree would otherwise be found first, however stale.
string(RANDOM LENGTH 8 tag)
set(scratch "${SCRATCH}/runtime-${tag}")
file(MAKE_DIRECTORY "${scratch}/program")
file(COPY "${EXECUTABLE}" DESTINATION "${scratch}/program")
# CMake looks a DLL up by its lower-case name, which a case-sensitive file system does not find
# (Qt5Core.dll): each folder is searched through links named in lower case.
set(search)
set(index 0)
foreach(directory IN LISTS directories)
    math(EXPR index "${index} + 1")
    set(view "${scratch}/search-${index}")
    file(MAKE_DIRECTORY "${view}")
    file(GLOB dlls LIST_DIRECTORIES false "${directory}/*.[dD][lL][lL]")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" lower)
        if(NOT EXISTS "${view}/${lower}")
            file(CREATE_LINK "${dll}" "${view}/${lower}" SYMBOLIC)
        endif()
    endforeach()
    list(APPEND search "${view}")
endforeach()
get_filename_component(program_name "${EXECUTABLE}" NAME)
set(modules)
if(PLUGIN)
    set(modules MODULES "${PLUGIN}")
endif()
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${scratch}/program/${program_name}"
    ${modules}
    DIRECTORIES ${search}
    # API sets are names the Windows loader maps to its own DLLs, never files to ship.
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting)
set(files)
foreach(link IN LISTS resolved)
    get_filename_component(file "${link}" REALPATH)
    list(APPEND files "${file}")
endforeach()
file(REMOVE_RECURSE "${scratch}")

set(problems)
foreach(name IN LISTS unresolved)
    # kernel32.dll -> libkernel32.a; winspool.drv -> libwinspool.a
    string(REGEX REPLACE "\\.[^.]*$" "" stem "${name}")
    if(NOT EXISTS "${SYSTEM_LIBRARY_DIR}/lib${stem}.a")
        list(APPEND problems "${name}: not in ${directories} and no Windows system DLL")
    endif()
endforeach()
foreach(name IN LISTS conflicting_FILENAMES)
    list(APPEND problems "${name}: more than one candidate: ${conflicting_${name}}")
endforeach()
if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "The Windows program's DLLs:\n  ${problems}")
endif()

if(INSTALL)
    file(INSTALL DESTINATION "${DESTINATION}" TYPE SHARED_LIBRARY FILES ${files})
    if(PLUGIN)
        file(INSTALL DESTINATION "${DESTINATION}/platforms" TYPE SHARED_LIBRARY FILES "${PLUGIN}")
    endif()
else()
    file(COPY ${files} DESTINATION "${DESTINATION}")
    if(PLUGIN)
        file(COPY "${PLUGIN}" DESTINATION "${DESTINATION}/platforms")
    endif()
endif()
