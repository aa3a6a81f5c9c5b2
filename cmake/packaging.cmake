# The Debian package: `cpack -G DEB` in the build folder packs what `cmake --install` puts in
# place, under /usr, with the dependencies computed from the binaries (dpkg-shlibdeps), the
# binaries stripped, and the copyright and changelog Debian asks for. CPack rather than a
# debian/ folder: it packs the build that the tests ran, with no second compile.

set(ORVANTA_MAINTAINER "The Orvanta developers <maintainers@orvanta.invalid>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")

# The changelog's date, in the form Debian wants, from the release date.
execute_process(COMMAND date -u -R -d "${ORVANTA_RELEASE_DATE} 12:00"
    OUTPUT_VARIABLE ORVANTA_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/orvanta")
configure_file("${PROJECT_SOURCE_DIR}/data/copyright.in" "${CMAKE_BINARY_DIR}/package/copyright"
    @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/changelog.in" "${CMAKE_BINARY_DIR}/package/changelog"
    @ONLY)
# -n: no name or time stamp in the archive, so the package is reproducible.
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/package/changelog.gz"
    COMMAND gzip -9 -n -f -k "${CMAKE_BINARY_DIR}/package/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/package/changelog"
    VERBATIM)
add_custom_target(orvanta_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/package/changelog.gz")
install(FILES "${CMAKE_BINARY_DIR}/package/copyright" "${CMAKE_BINARY_DIR}/package/changelog.gz"
    DESTINATION "${doc_dir}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VENDOR "The Orvanta developers")
set(CPACK_PACKAGE_CONTACT "${ORVANTA_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvanta turns a recording of thousands of short exposures of the Moon, the\n"
    "Sun or a planet into one sharp, low-noise image: it grades every frame, keeps\n"
    "the sharpest, aligns them as a whole and then at hundreds of alignment\n"
    "points, and stacks and blends them into a 16-bit TIFF, PNG or FITS image.\n"
    ".\n"
    "It reads SER and AVI recordings, other videos through FFmpeg and folders of\n"
    "images, and offers planet, surface and star-field alignment, dark and flat\n"
    "calibration, drizzle, sigma clipping and field derotation. The package holds\n"
    "the desktop program orvanta, the command-line program orvanta-cli for\n"
    "batches, folder watching and clusters, and orvanta-synth, which writes test\n"
    "recordings with a known truth.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANTA_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg converts other videos, xdg-open shows stacks; Qt's Wayland plugin for a Wayland
# session (X11's comes with Qt's GUI library).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, xdg-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gimp | krita")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
