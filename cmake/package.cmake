# `make package` (the CPack target `package`): a Debian package with the layout of
# cmake/install.cmake under /usr, its library dependencies computed from the binaries.

set(TREVANIX_PACKAGE_MAINTAINER "TREVANIX maintainers <maintainers@trevanix.org>"
    CACHE STRING "Maintainer named in the package")

set(CPACK_PACKAGE_NAME trevanix)
set(CPACK_PACKAGE_VENDOR TREVANIX)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TREVANIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ADIF log converter and normaliser for radio amateurs")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TREVANIX_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # A window needs a Qt platform plugin, which no binary links: the X11 one is a
    # dependency, the Wayland one a recommendation.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The summary above is the first line of the package's description; this is the rest.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "TREVANIX converts and normalises amateur radio logs in the ADIF ADI text
form, so that a log exported by one logging program imports cleanly into
another. It trims every value, reduces dates and times to their digits,
drops the fields that the target program does not want (unless asked to
keep everything) and writes a new ADI file with a header of its own.

The package holds the wizard (trevanix), which the desktop offers for ADI
files (.adi and .adif), and the command-line converter (trevanix-cli).")
else()
    set(CPACK_GENERATOR ZIP)
endif()

# `package` builds nothing itself: `make package` builds package_files first, so that making
# the package does not build every test.
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY TRUE)
add_custom_target(package_files)
add_dependencies(package_files trevanix-cli)
foreach(part trevanix man package_docs)
    if(TARGET ${part})
        add_dependencies(package_files ${part})
    endif()
endforeach()

include(CPack)
