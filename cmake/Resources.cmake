# taktowik_embed_resources(<target> "TYPE|NAME|path" ...)
# Makes an object library <target> that defines ProgramModule, the program's resources: each file
# becomes a byte array in read-only data, found by its type and name. The source is regenerated when a
# file changes.
function(taktowik_embed_resources target)
    set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    set(files "")
    set(lines "")
    foreach(entry IN LISTS ARGN)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 2 path)
        list(APPEND files "${path}")
        string(APPEND lines "${entry}\n")
    endforeach()
    file(CONFIGURE OUTPUT "${manifest}" CONTENT "${lines}")
    add_custom_command(
        OUTPUT "${source}"
        COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${manifest}" "-DOUTPUT=${source}"
                -P "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
        DEPENDS "${manifest}" ${files} "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
        COMMENT "Embedding the resources of ${target}"
        VERBATIM)
    add_library(${target} OBJECT "${source}")
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
