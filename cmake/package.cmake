# The Debian package, made by CPack from the same install rules as `cmake --install`
# (scripts/package). Debian's own packages supply the interpreter, the web service, ffmpeg and
# the offline speech engine, so the installed program starts with no download.
option(MURMELIX_DEBIAN_DOCS "Install the copyright file and changelog that a Debian package carries" OFF)
if(MURMELIX_DEBIAN_DOCS)
  # A native package (no Debian revision): its changelog is changelog.gz.
  set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(murmelix_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murmelix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Murmelix developers <developers@murmelix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transcript editor for audio and video")
set(CPACK_PACKAGE_DESCRIPTION
    "Murmelix transcribes recordings on this machine and lets you cut audio\n\
and video by deleting words from their transcript. It identifies speakers,\n\
cleans noisy audio, writes captions in SRT, VTT and ASS, and exports the\n\
edited media.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps does not see the libraries opened on first use: libcurl from 7.85 on (protocol
# lists by name), the others at the versions the program is tested with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.85.0), libarchive13 (>= 3.6.2), libsodium23 (>= 1.0.18), libayatana-appindicator3-1 (>= 0.5.92), python3 (>= 3.11), python3-fastapi, python3-uvicorn, ffmpeg, python3-pocketsphinx, pocketsphinx-en-us, python3-numpy, python3-scipy, python3-sklearn")
# The player previews H.264 and AAC only with GStreamer's libav decoders (transcription and
# export work without them); a user's optional features go into a virtual environment of their
# own, which gets its pip from ensurepip.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, python3-venv")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
