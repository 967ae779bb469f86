# The Windows trees' own tests, included by tests/CMakeLists.txt (MinGW cross builds). The test
# programs run under Wine through tools/winerun.py; the Python ones drive the real program under
# Wine through the harness (tools/harness/wine.py): its ZIP on a machine with nothing else,
# many openings by real clicks. The scenario and command-line entries come from
# tests/CMakeLists.txt, as for every tree.

# The program as a file: a 64-bit console program, its imports, its manifest inside.
kelvarostimbrel_add_test(tst_image CORE SOURCES tst_image.cpp)
string(REPLACE ";" "," qt_dlls "${KELVAROSTIMBREL_QT_DLLS}")
string(REPLACE ";" "," runtime_dlls "${KELVAROSTIMBREL_RUNTIME_DLLS}")
target_compile_definitions(tst_image PRIVATE
    KELVAROSTIMBREL_IMAGE="$<TARGET_FILE:Kelvarostimbrel>"
    KELVAROSTIMBREL_QT_DLLS="${qt_dlls}"
    KELVAROSTIMBREL_RUNTIME_DLLS="${runtime_dlls}"
    KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR="${KELVAROSTIMBREL_SYSTEM_LIBRARY_DIR}")
add_dependencies(tst_image Kelvarostimbrel)

# The ZIP as a tester gets it: cpack writes it (about 3 s), bundle.py unpacks it into a Wine
# prefix that reaches nothing else and runs the program from there.
add_test(NAME bundle/package COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
         WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
set_tests_properties(bundle/package PROPERTIES FIXTURES_SETUP bundle TIMEOUT 300 LABELS bundle)
kelvarostimbrel_add_command_test(bundle/zip LABELS bundle
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bundle.py --objdump ${CMAKE_OBJDUMP}
            ${PROJECT_BINARY_DIR})
set_tests_properties(bundle/zip PROPERTIES FIXTURES_REQUIRED bundle)
# What bundle.py reads from the console: the records, and which of Wine's own lines it steps over.
kelvarostimbrel_add_command_test(bundle/console LABELS bundle TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_bundle.py)

# Reliability by real clicks under Wine and openbox: 100 openings (about 26 s), the memory of
# Wine's process for the program (VmRSS) after the warm-up.
kelvarostimbrel_add_command_test(stress_menu LABELS stress TIMEOUT 300
    COMMAND ${Python3_EXECUTABLE} ${KELVAROSTIMBREL_TOOLS}/stress.py --system wine -n 100 -w 20 -l 1024
            --blacklist ${CMAKE_CURRENT_SOURCE_DIR}/BLACKLIST $<TARGET_FILE:Kelvarostimbrel>)
# The longest: started first, also in a fresh tree (CTest learns the rest from the first run).
set_tests_properties(stress_menu PROPERTIES COST 100)

# The checker from the ZIP under Wine (tests/checker.py): in the harness's Wine layouts its
# verdict at every opening must be the judgement's of what the X server shows; the probe missing,
# never showing a window, ending at once or opening no menu, each one error line and nothing left
# running; and its command line, its output and error on files of their own.
foreach(mode never exits nomenu lost)
    add_executable(checker_fixture_${mode} checker_fixture.cpp)
    string(TOUPPER ${mode} upper)
    target_compile_definitions(checker_fixture_${mode} PRIVATE KELVAROSTIMBREL_FIXTURE_${upper})
    set_target_properties(checker_fixture_${mode} PROPERTIES OUTPUT_NAME Kelvarostimbrel AUTOMOC OFF
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/checker-${mode})
    target_link_options(checker_fixture_${mode} PRIVATE -static)
endforeach()
# Starts the checker on a console of its own, as Explorer does, or on one it shares.
add_executable(checker_console checker_fixture.cpp)
target_compile_definitions(checker_console PRIVATE KELVAROSTIMBREL_FIXTURE_CONSOLE _WIN32_WINNT=0x0600 UNICODE _UNICODE)
set_target_properties(checker_console PROPERTIES OUTPUT_NAME ConsoleStart AUTOMOC OFF CXX_STANDARD 17
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/checker-console)
# A GUI program, as Explorer is: no console of its own that Wine could share with the checker.
target_link_options(checker_console PRIVATE -static -municode -mwindows)
kelvarostimbrel_listed(checker_cases ${CMAKE_CURRENT_SOURCE_DIR}/checker.py --list)
foreach(case IN LISTS checker_cases)
    kelvarostimbrel_add_command_test(checker/wine/${case} LABELS checker TIMEOUT 180
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checker.py --case ${case}
                --fixtures ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_BINARY_DIR})
    set_tests_properties(checker/wine/${case} PROPERTIES FIXTURES_REQUIRED bundle)
endforeach()
# What checker.py reads from the console: the checker's lines whole, Wine's known lines and faults.
kelvarostimbrel_add_command_test(checker/console LABELS checker TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_checker.py)
