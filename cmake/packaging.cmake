# Debian packages, built by CPack from the install (`cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr, as the deb preset is; scripts/build-debs). Each installed file
# belongs to a component, and each component is one package:
#   libraries    libzolmp3info1      the two shared libraries
#   development  libzolmp3info-dev   headers, the .so links, zolmp3info.pc, the CMake package
#   tool         zolmp3info          the tool, its man page (doc/man_page.cmake) and its bash
#                                    and zsh completion (cli/CMakeLists.txt)
#   python       python3-zolmp3info  the Python module (when ZOLMP3INFO_BUILD_PYTHON;
#                                    python/CMakeLists.txt installs it with COMPONENT python)
set(ZOLMP3INFO_DEB_PACKAGES libraries libzolmp3info1 development libzolmp3info-dev tool zolmp3info
                            python python3-zolmp3info)

# Every package carries the licence and a Debian changelog in /usr/share/doc/<package>.
set(ZOLMP3INFO_DEB_DATE "Thu, 24 Dec 2026 12:00:00 +0000")
set(ZOLMP3INFO_DEB_MAINTAINER "ZolMp3Info developers <zolmp3info@users.noreply.github.com>")
set(ZOLMP3INFO_DEB_RELEASE 1)
set(ZOLMP3INFO_DEB_DOC_DIR ${PROJECT_BINARY_DIR}/deb-doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${ZOLMP3INFO_DEB_DOC_DIR}/copyright
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in
               ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian
               @ONLY)
# gzip -n: no name or time stamp, so the package is the same from build to build.
find_program(ZOLMP3INFO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian.gz
  COMMAND ${ZOLMP3INFO_GZIP} -9nkf ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian
  DEPENDS ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian VERBATIM)
add_custom_target(zolmp3info_deb_doc ALL DEPENDS ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian.gz)
while(ZOLMP3INFO_DEB_PACKAGES)
  list(POP_FRONT ZOLMP3INFO_DEB_PACKAGES component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${ZOLMP3INFO_DEB_DOC_DIR}/copyright ${ZOLMP3INFO_DEB_DOC_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_PACKAGE_NAME zolmp3info)
set(CPACK_PACKAGE_VENDOR "ZolMp3Info")
set(CPACK_PACKAGE_CONTACT "${ZOLMP3INFO_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each component's description starts with its own summary line: a summary of the whole
# project would be put in front of it unless it is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libraries development tool)
if(TARGET zolmp3info_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZOLMP3INFO_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE zolmp3info)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOLMP3INFO_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies from dpkg-shlibdeps over the packaged binaries; the shlibs file of
# libzolmp3info1 lets it resolve the tool's dependency on the libraries, and its triggers run
# ldconfig on install and removal.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool's own libraries are not installed while it is packaged: dpkg-shlibdeps finds them in
# the build tree, and the tool's dependency on them is the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ZOLMP3INFO_BUILD_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libraries)
set(CPACK_COMPONENT_TOOL_DEPENDS libraries)
set(CPACK_COMPONENT_PYTHON_DEPENDS libraries)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The cluster scan (python3 -m zolmp3info.scan) runs on Dask; the module reads files without it.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-distributed")
# The extension is built for one Python version (its file name says which); dpkg-shlibdeps adds
# the libraries it links.
if(TARGET zolmp3info_python)
  list(GET ZOLMP3INFO_PYTHON_VERSION 0 major)
  list(GET ZOLMP3INFO_PYTHON_VERSION 1 minor)
  math(EXPR next_minor "${minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${major}.${minor}), python3 (<< ${major}.${next_minor})")
endif()
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "MP3 stream figures and ID3 tags (Python 3 module)
The module zolmp3info gives Python the classes of libzolmp3info (CMp3Info,
CZolID3Tag, CMp3Stream), the named fields and pictures of its tag library,
and the zolmp3info tool's JSON object of a file. Loads and saves release
the GIL, so threads read files in parallel.")

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
# The loader's cache is updated by libc's ldconfig trigger.
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/deb-libraries/triggers)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION "MP3 stream figures and ID3 tags (shared libraries)
libzolmp3info tells a host program about MP3 files (bit rate, sampling
frequency, channel layout, playing time, MPEG layer, the ID3 tag) and
writes tags back; its classes CMp3Info (over id3lib), CZolID3Tag and
CMp3Stream give a defined result for any file, never a crash.

This package holds libzolmp3info.so.1 and the tag library it uses,
libzol_id3tag.so.1, a C interface over TagLib.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Mp3Info.h includes id3lib's headers, so building against it needs them.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libid3-3.8.3-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "MP3 stream figures and ID3 tags (development files)
libzolmp3info tells a host program about MP3 files (bit rate, sampling
frequency, channel layout, playing time, MPEG layer, the ID3 tag) and
writes tags back.

This package holds the headers, the pkg-config file zolmp3info.pc and
the CMake package ZolMp3Info.")

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "MP3 stream figures and ID3 tags (command-line tool)
zolmp3info reports the figures and the tag of each MP3 file or audio file
it is given (directories are searched), in text or JSON Lines, lists the
problems of damaged MPEG streams, and writes tag fields.")

include(CPack)
