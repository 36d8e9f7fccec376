# Installing TAKTOWIK: the program, its desktop entry and AppStream description, its icons, its
# manual pages, its change log and its copyright notice, laid out under the install prefix where a
# desktop, man and a Debian system look for them.
# Included at the end of the top CMakeLists.txt, after the program target is defined.

include(GNUInstallDirs)

# TAKTOWIK_APP_ID, set in the top CMakeLists.txt, names the desktop entry and the AppStream
# description, which refer to each other by it.
# The icon keeps the program's own name, as the desktop entry's Icon= key refers to it.
set(TAKTOWIK_ICON_NAME "taktowik")
# The documentation folder goes by the package's name, which is lower case unlike the project's.
set(TAKTOWIK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/taktowik")

set(_taktowik_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_taktowik_packaging_out "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS taktowik RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES "${_taktowik_packaging}/${TAKTOWIK_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# The AppStream description carries the version and the maker's web site from this build.
configure_file("${_taktowik_packaging}/${TAKTOWIK_APP_ID}.metainfo.xml.in"
    "${_taktowik_packaging_out}/${TAKTOWIK_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${_taktowik_packaging_out}/${TAKTOWIK_APP_ID}.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/icon-${size}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
        RENAME "${TAKTOWIK_ICON_NAME}.png")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/assets/pictures/icon.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    RENAME "${TAKTOWIK_ICON_NAME}.svg")

# The manual pages and the change log. Debian wants them compressed at the highest level and
# without a time stamp in the gzip header, so that the package comes out the same on every build;
# CPack compresses nothing by itself, so gzip does it while building. Without gzip they are
# installed as they are.
find_program(TAKTOWIK_GZIP gzip)
set(_taktowik_compressed_files)

# Installs the text file `source` as `name` in `destination`, gzip-compressed if gzip is there.
function(taktowik_install_compressed source name destination)
    if(NOT TAKTOWIK_GZIP)
        install(FILES "${source}" DESTINATION "${destination}" RENAME "${name}")
        return()
    endif()
    # gzip replaces its input by the compressed file, so it works on a copy in a folder of its own.
    string(MAKE_C_IDENTIFIER "${destination}/${name}" folder)
    set(work "${_taktowik_packaging_out}/compressed/${folder}/${name}")
    add_custom_command(OUTPUT "${work}.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${work}"
        COMMAND "${TAKTOWIK_GZIP}" -9 -n -f "${work}"
        DEPENDS "${source}"
        COMMENT "Compressing ${destination}/${name}"
        VERBATIM)
    install(FILES "${work}.gz" DESTINATION "${destination}")
    set(_taktowik_compressed_files ${_taktowik_compressed_files} "${work}.gz" PARENT_SCOPE)
endfunction()

# The manual page in English and in Polish, with this build's version and maker's web site.
configure_file("${_taktowik_packaging}/taktowik.1.in" "${_taktowik_packaging_out}/man/taktowik.1" @ONLY)
configure_file("${_taktowik_packaging}/taktowik.pl.1.in" "${_taktowik_packaging_out}/man/taktowik.pl.1" @ONLY)
taktowik_install_compressed("${_taktowik_packaging_out}/man/taktowik.1" taktowik.1 "${CMAKE_INSTALL_MANDIR}/man1")
taktowik_install_compressed("${_taktowik_packaging_out}/man/taktowik.pl.1" taktowik.1 "${CMAKE_INSTALL_MANDIR}/pl/man1")

# The change log, in the form Debian reads: a package whose version has no Debian revision keeps it
# as changelog.gz next to the copyright notice.
configure_file("${_taktowik_packaging}/changelog.in" "${_taktowik_packaging_out}/changelog" @ONLY)
taktowik_install_compressed("${_taktowik_packaging_out}/changelog" changelog "${TAKTOWIK_INSTALL_DOCDIR}")

if(_taktowik_compressed_files)
    add_custom_target(taktowik_compressed_docs ALL DEPENDS ${_taktowik_compressed_files})
endif()

install(FILES "${_taktowik_packaging}/copyright" DESTINATION "${TAKTOWIK_INSTALL_DOCDIR}")

include("${CMAKE_CURRENT_LIST_DIR}/Package.cmake")
