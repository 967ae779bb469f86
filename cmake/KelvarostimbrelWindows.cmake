# Windows with MinGW (cross builds through cmake/x86_64-w64-mingw32.cmake): the program as it
# ships. Its DLLs go beside it in the build tree, so the tree's program runs as it will on
# Windows (under Wine too), and into one ZIP per Qt: `cpack` in the build tree writes
# Kelvarostimbrel-<version>-win64-qt<Qt version>.zip.
if(NOT MINGW)
    return()
endif()

# Where the DLLs come from: Qt's DLL folder and the MinGW runtime's.
if(QT_VERSION_MAJOR EQUAL 4)
    set(KELVAROSTIMBREL_QT_DLL_DIR "${QT_BINARY_DIR}")
    # Qt 4 has no platform plugins.
    set(KELVAROSTIMBREL_PLATFORM_PLUGIN "")
else()
    get_target_property(qt_core_dll Qt${QT_VERSION_MAJOR}::Core LOCATION)
    get_filename_component(KELVAROSTIMBREL_QT_DLL_DIR "${qt_core_dll}" DIRECTORY)
    set(plugin_target Qt${QT_VERSION_MAJOR}::QWindowsIntegrationPlugin)
    if(NOT TARGET ${plugin_target})
        message(FATAL_ERROR "This Qt has no Windows platform plugin (${plugin_target}): "
            "the program cannot start without platforms/qwindows.dll")
    endif()
    get_target_property(KELVAROSTIMBREL_PLATFORM_PLUGIN ${plugin_target} LOCATION)
endif()
# The Qt modules' DLLs, by name (for tst_image): FindQt4's targets name the import libraries.
set(KELVAROSTIMBREL_QT_DLLS)
foreach(library IN LISTS KELVAROSTIMBREL_QT_LIBRARIES)
    get_target_property(location ${library} LOCATION)
    get_filename_component(name "${location}" NAME)
    if(NOT name MATCHES "\\.[dD][lL][lL]$")
        string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" name "${name}")
        string(REGEX REPLACE "\\.dll$" "" name "${name}")
        set(name "${name}.dll")
    endif()
    if(NOT EXISTS "${KELVAROSTIMBREL_QT_DLL_DIR}/${name}")
        message(FATAL_ERROR "${library}: no ${name} in ${KELVAROSTIMBREL_QT_DLL_DIR}")
    endif()
    list(APPEND KELVAROSTIMBREL_QT_DLLS "${name}")
endforeach()
# The MinGW runtime: GCC's, and winpthreads, which the POSIX-thread libstdc++ and Qt import.
set(KELVAROSTIMBREL_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(KELVAROSTIMBREL_RUNTIME_DIRS "${KELVAROSTIMBREL_QT_DLL_DIR}")
foreach(dll IN LISTS KELVAROSTIMBREL_RUNTIME_DLLS)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    # Without the file, GCC prints the bare name.
    if(IS_ABSOLUTE "${dll_path}" AND EXISTS "${dll_path}")
        get_filename_component(dll_dir "${dll_path}" DIRECTORY)
        get_filename_component(dll_dir "${dll_dir}" REALPATH)
        list(APPEND KELVAROSTIMBREL_RUNTIME_DIRS "${dll_dir}")
    endif()
endforeach()
list(REMOVE_DUPLICATES KELVAROSTIMBREL_RUNTIME_DIRS)
# The sysroot's import libraries tell the Windows system DLLs (never shipped) from the rest.
find_library(KELVAROSTIMBREL_KERNEL32_IMPORT_LIBRARY kernel32)
if(NOT KELVAROSTIMBREL_KERNEL32_IMPORT_LIBRARY)
    message(FATAL_ERROR "No libkernel32.a in the MinGW sysroot: which DLLs are the system's is unknown")
endif()
get_filename_component(KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR "${KELVAROSTIMBREL_KERNEL32_IMPORT_LIBRARY}" DIRECTORY)
if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "No objdump for the target: the program's imports cannot be read")
endif()

string(REPLACE ";" "|" runtime_dirs "${KELVAROSTIMBREL_RUNTIME_DIRS}")
set(runtime_script "${CMAKE_CURRENT_LIST_DIR}/KelvarostimbrelRuntime.cmake")
set(runtime_scratch "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kelvarostimbrel-runtime")
add_custom_command(TARGET Kelvarostimbrel POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEXECUTABLE=$<TARGET_FILE:Kelvarostimbrel>"
            "-DPLUGIN=${KELVAROSTIMBREL_PLATFORM_PLUGIN}" "-DDIRECTORIES=${runtime_dirs}"
            "-DSYSTEM_LIBRARY_DIR=${KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR}" "-DOBJDUMP=${CMAKE_OBJDUMP}"
            "-DSCRATCH=${runtime_scratch}" "-DDESTINATION=$<TARGET_FILE_DIR:Kelvarostimbrel>"
            -P "${runtime_script}"
    COMMENT "Copying the DLLs Kelvarostimbrel.exe needs beside it"
    VERBATIM)

# One folder: Windows looks for a program's DLLs beside it.
set(CMAKE_INSTALL_BINDIR .)
install(CODE "
    set(EXECUTABLE \"$<TARGET_FILE:Kelvarostimbrel>\")
    set(PLUGIN \"${KELVAROSTIMBREL_PLATFORM_PLUGIN}\")
    set(DIRECTORIES \"${runtime_dirs}\")
    set(SYSTEM_LIBRARY_DIR \"${KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR}\")
    set(OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(SCRATCH \"${runtime_scratch}\")
    set(DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    set(INSTALL ON)
    include(\"${runtime_script}\")
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "Kelvarostimbrel-${PROJECT_VERSION}-win64-qt${KELVAROSTIMBREL_QT_VERSION}")
include(CPack)
