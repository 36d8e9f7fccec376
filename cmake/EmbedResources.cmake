# Writes a C++ source that holds files as resources of the program.
# Called as a script: cmake -DMANIFEST=<list> -DOUTPUT=<file.cpp> -P EmbedResources.cmake
# The manifest has one line "TYPE|NAME|path" for each resource. Each file becomes a byte array in the
# program's read-only data, found by its type and name.

file(STRINGS "${MANIFEST}" ENTRIES)

set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 type)
    list(GET parts 1 name)
    list(GET parts 2 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    if(size EQUAL 0)
        # An empty array is not valid C++; an empty resource keeps a null pointer.
        string(APPEND table "    {\"${type}\", \"${name}\", nullptr, 0},\n")
    else()
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
        string(APPEND arrays "alignas(8) const unsigned char resource${index}[${size}] = {\n    ${bytes}\n};\n\n")
        string(APPEND table "    {\"${type}\", \"${name}\", resource${index}, ${size}},\n")
    endif()
    math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from the asset files when the program is built; do not edit.\n")
string(APPEND source "#include \"platform/system/Resources.h\"\n\nnamespace {\n\n${arrays}")
string(APPEND source "const ResourceEntry entries[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND source "const ResourceModule ProgramModule{entries, sizeof entries / sizeof entries[0]};\n")

# Rewrite the file only when it changes, so that an unchanged build stays up to date.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
else()
    set(old "")
endif()
if(NOT old STREQUAL source)
    file(WRITE "${OUTPUT}" "${source}")
endif()
