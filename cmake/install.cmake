# Installation in the layout a desktop expects (GNUInstallDirs): both programs in bin/; on
# Linux and other freedesktop systems also the desktop entry, the theme icons, the AppStream
# metadata, the MIME type of ADIF logs, the two man pages and the package's documents (the
# licence in Debian's machine-readable form, the changelog) under share/.

set(TREVANIX_DESKTOP_DIR "${PROJECT_SOURCE_DIR}/resources/desktop")
set(TREVANIX_MAN_DIR "${PROJECT_BINARY_DIR}/man")

install(TARGETS trevanix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(WIN32 OR APPLE)
    return()
endif()

if(TREVANIX_GUI)
    install(FILES "${TREVANIX_DESKTOP_DIR}/org.trevanix.Trevanix.desktop"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES "${TREVANIX_DESKTOP_DIR}/org.trevanix.Trevanix.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES "${TREVANIX_DESKTOP_DIR}/org.trevanix.Trevanix.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/icons/"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# Man pages. Debian ships them compressed; man reads both forms.
find_program(TREVANIX_GZIP gzip)
find_program(TREVANIX_HELP2MAN help2man)
string(TIMESTAMP TREVANIX_MAN_DATE "%B %Y")  # follows SOURCE_DATE_EPOCH, like help2man

set(TREVANIX_MAN_PAGES)
if(TREVANIX_GUI)
    configure_file("${PROJECT_SOURCE_DIR}/resources/man/trevanix.1.in"
        "${TREVANIX_MAN_DIR}/trevanix.1" @ONLY)
    list(APPEND TREVANIX_MAN_PAGES "${TREVANIX_MAN_DIR}/trevanix.1")
endif()

# trevanix-cli(1) comes from the built program's --help, so that it lists every option the
# program has; resources/man/trevanix-cli.h2m adds the sections that --help lacks. help2man
# reads "Usage:" and "Options:" headings: a wrapper capitalises the help's lower-case ones, and
# leaves out the help's short paragraph on the exit status, which the page has as a section.
if(TREVANIX_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(wrapper "${TREVANIX_MAN_DIR}/help2man/trevanix-cli")
    file(GENERATE OUTPUT "${wrapper}"
        CONTENT "#!/bin/sh\n\"$<TARGET_FILE:trevanix-cli>\" \"$@\" | sed -e 's/^\\([a-z]\\)\\([a-z ]*:\\)$/\\u\\1\\2/' -e 's/^usage:/Usage:/' -e '/^Exit status:/,/^$/d'\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    set(include "${PROJECT_SOURCE_DIR}/resources/man/trevanix-cli.h2m")
    add_custom_command(OUTPUT "${TREVANIX_MAN_DIR}/trevanix-cli.1"
        COMMAND "${TREVANIX_HELP2MAN}" --no-info --section=1 --include "${include}"
            --output "${TREVANIX_MAN_DIR}/trevanix-cli.1" "${wrapper}"
        DEPENDS trevanix-cli "${include}"
        COMMENT "Writing the trevanix-cli(1) man page"
        VERBATIM)
    list(APPEND TREVANIX_MAN_PAGES "${TREVANIX_MAN_DIR}/trevanix-cli.1")
elseif(NOT TREVANIX_HELP2MAN)
    message(WARNING "help2man not found: the trevanix-cli(1) man page is not built")
endif()

# The package's documents where Debian keeps them: the copyright file as it is, the changelog
# compressed. The changelog's latest entry names the version being built.
set(TREVANIX_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/resources/package")
set(TREVANIX_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/trevanix")
file(STRINGS "${TREVANIX_PACKAGE_DIR}/changelog" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^trevanix \\(${PROJECT_VERSION}\\) ")
    message(WARNING "resources/package/changelog has no entry for ${PROJECT_VERSION}: ${latest}")
endif()
install(FILES "${TREVANIX_PACKAGE_DIR}/copyright" DESTINATION ${TREVANIX_DOC_DIR})
set(changelog "${PROJECT_BINARY_DIR}/package/changelog")
configure_file("${TREVANIX_PACKAGE_DIR}/changelog" "${changelog}" COPYONLY)
if(TREVANIX_GZIP)
    add_custom_command(OUTPUT "${changelog}.gz"
        COMMAND "${TREVANIX_GZIP}" -9 -n -k -f "${changelog}"
        DEPENDS "${changelog}"
        VERBATIM)
    add_custom_target(package_docs ALL DEPENDS "${changelog}.gz")
    install(FILES "${changelog}.gz" DESTINATION ${TREVANIX_DOC_DIR})
else()
    install(FILES "${changelog}" DESTINATION ${TREVANIX_DOC_DIR})
endif()

set(installed_pages)
foreach(page IN LISTS TREVANIX_MAN_PAGES)
    if(TREVANIX_GZIP)
        add_custom_command(OUTPUT "${page}.gz"
            COMMAND "${TREVANIX_GZIP}" -9 -n -k -f "${page}"
            DEPENDS "${page}"
            VERBATIM)
        list(APPEND installed_pages "${page}.gz")
    else()
        list(APPEND installed_pages "${page}")
    endif()
endforeach()
if(installed_pages)
    add_custom_target(man ALL DEPENDS ${installed_pages})
    install(FILES ${installed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
