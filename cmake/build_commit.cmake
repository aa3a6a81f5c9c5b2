# Run at every build (cmake -P): writes the commit the program is built from into OUTPUT,
# touching the file only when that changes, so a new commit recompiles one file.
# Packagers without a Git checkout pass ORVANTA_COMMIT and ORVANTA_COMMIT_DATE.
if(NOT DEFINED ORVANTA_COMMIT OR ORVANTA_COMMIT STREQUAL "")
    execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=12
        OUTPUT_VARIABLE ORVANTA_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
        set(ORVANTA_COMMIT "unknown")
    endif()
endif()
if(NOT DEFINED ORVANTA_COMMIT_DATE OR ORVANTA_COMMIT_DATE STREQUAL "")
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%cs
        OUTPUT_VARIABLE ORVANTA_COMMIT_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR ORVANTA_COMMIT_DATE STREQUAL "")
        set(ORVANTA_COMMIT_DATE "unknown")
    endif()
endif()
# As C++ string literals: a tag name may hold a quote or a backslash.
foreach(name ORVANTA_COMMIT ORVANTA_COMMIT_DATE)
    string(REPLACE "\\" "\\\\" ${name} "${${name}}")
    string(REPLACE "\"" "\\\"" ${name} "${${name}}")
endforeach()
string(CONCAT content "#pragma once\n\nnamespace orvanta {\n\n"
    "inline constexpr const char* kBuildCommit = \"${ORVANTA_COMMIT}\";\n"
    "inline constexpr const char* kBuildCommitDate = \"${ORVANTA_COMMIT_DATE}\";\n\n"
    "}  // namespace orvanta\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
endif()
