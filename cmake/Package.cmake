# The Debian package of TAKTOWIK, made by CPack from the install rules in Install.cmake:
#   cpack -G DEB            (in the build folder), or
#   cmake --build <build folder> --target package

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "taktowik")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TAKTOWIK developers")
set(CPACK_PACKAGE_CONTACT "TAKTOWIK developers <dev@taktowik.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://${TAKTOWIK_MAKER_HOST}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "beat keeper for timed practice exercises")
# The long description, wrapped for a terminal as Debian's tools show it as it is.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Taktowik plays a click sound at once and then at every beat interval while\n"
    "the elapsed time counts up, and ends the exercise by itself once its length\n"
    "is reached. Pick one of three click sounds, an interval of 1 to 60 seconds\n"
    "and a length of 1 to 60 minutes, then click START.\n"
    "\n"
    "The program has one small window of a fixed size. All its texts are in\n"
    "Polish.")

# The Debian package installs into /usr, whatever prefix a plain `cmake --install` of this build
# would use: that is the DEB generator's own default, and setting it here would move the files of the
# source package under usr/ as well.
set(CPACK_STRIP_FILES ON)
# Folders the install rules create get the usual permissions, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the program file is linked with come from dpkg-shlibdeps, so the package asks for
# exactly what the program file needs. Qt loads two plugins by itself: the xcb platform plugin for the
# X11 display and the ICO image plugin that decodes the window icon; on Debian 12 both are in
# libqt6gui6, which the program links with, so that dependency is already there. What the program
# needs but does not link with is listed here: the fonts the window is drawn with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Liberation Sans 2 is fonts-liberation2 on Debian 12 and fonts-liberation from Debian 13 on (where
# fonts-liberation2 is only a transitional package): the first that has it is asked for, so the same
# line installs the real fonts on every release.
set(_taktowik_fonts "fonts-liberation (>= 1:2) | fonts-liberation2, fonts-dejavu-core")
# The window's title bar on Wayland derives from classes private to Qt's Wayland client library, which
# may change with Qt's next minor release: the library is asked for below the minor release after the
# one the program was built with.
math(EXPR _taktowik_qt_next_minor "${Qt6WaylandClient_VERSION_MINOR} + 1")
set(_taktowik_qt_bound "libqt6waylandclient6 (<< ${Qt6WaylandClient_VERSION_MAJOR}.${_taktowik_qt_next_minor}~)")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_taktowik_fonts}, ${_taktowik_qt_bound}")
# On a Wayland desktop Qt shows the window natively with its Wayland platform plugin and the plugin of
# the xdg-shell protocol, which qt6-wayland brings (the program links only the client library beneath
# them; from Qt 6.10 on the platform plugin comes with that library, and xdg-shell still through
# qt6-wayland). Without qt6-wayland the program runs there through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# A source package holds the sources only, without build folders or version control.
set(CPACK_SOURCE_GENERATOR "TXZ")
set(CPACK_SOURCE_PACKAGE_FILE_NAME "taktowik-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/_CPack_Packages/")

include(CPack)
