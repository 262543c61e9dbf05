# What `cmake --install` lays out: the program, its resource directory beside it
# (<prefix>/lib/murmelix: backend, built interface, a runtime over Debian's Python),
# the icons, the desktop entry, the AppStream data and the man page.
include(GNUInstallDirs)

option(MURMELIX_INSTALL_RUNTIME
       "Install a ready Python runtime (a virtual environment over the system's Python 3)" ON)
set(MURMELIX_SYSTEM_PYTHON "/usr/bin/python3" CACHE FILEPATH
    "The system interpreter the installed runtime runs on")

set(murmelix_resource_dest "lib/murmelix")
set(murmelix_icon_source ${CMAKE_SOURCE_DIR}/resources/icons/murmelix.svg)
set(murmelix_desktop_dir ${CMAKE_SOURCE_DIR}/resources/desktop)

install(TARGETS murmelix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/backend/
        DESTINATION ${murmelix_resource_dest}/backend
        PATTERN "__pycache__" EXCLUDE
        PATTERN "*.pyc" EXCLUDE)

# The interface, as the build made it (cmake/interface.cmake).
if(MURMELIX_INTERFACE)
  install(DIRECTORY ${MURMELIX_INTERFACE_DIST}/ DESTINATION ${murmelix_resource_dest}/frontend/dist)
else()
  install(CODE "message(WARNING \"built with MURMELIX_INTERFACE=OFF: the installed program has no interface\")")
endif()

# Raster icons are rendered from the one SVG source at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(murmelix_icons)
foreach(size 32 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/com.murmelix.app.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} ${murmelix_icon_source} -o ${png}
    DEPENDS ${murmelix_icon_source} VERBATIM)
  list(APPEND murmelix_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(murmelix_icons ALL DEPENDS ${murmelix_icons})
install(FILES ${murmelix_icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME com.murmelix.app.svg)

install(FILES ${murmelix_desktop_dir}/com.murmelix.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${murmelix_desktop_dir}/com.murmelix.app.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian policy wants man pages compressed; other prefixes get the same file.
set(murmelix_man ${CMAKE_BINARY_DIR}/man/murmelix.1.gz)
add_custom_command(OUTPUT ${murmelix_man}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND gzip -9 -n -c ${murmelix_desktop_dir}/murmelix.1 > ${murmelix_man}
  DEPENDS ${murmelix_desktop_dir}/murmelix.1 VERBATIM)
add_custom_target(murmelix_man ALL DEPENDS ${murmelix_man})
install(FILES ${murmelix_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The runtime: a virtual environment that sees the system's packages (FastAPI, uvicorn, the
# speech engine), marked complete so the program starts its backend with no download.
if(MURMELIX_INSTALL_RUNTIME)
  install(CODE "
    set(venv \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${murmelix_resource_dest}/.venv\")
    file(REMOVE_RECURSE \"\${venv}\")
    execute_process(COMMAND \"${MURMELIX_SYSTEM_PYTHON}\" -m venv --system-site-packages --without-pip \"\${venv}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"could not make the runtime at \${venv}\")
    endif()
    # The activation scripts name the staging directory; the program never uses them.
    file(GLOB activation \"\${venv}/bin/activate*\" \"\${venv}/bin/Activate*\")
    if(activation)
      file(REMOVE \${activation})
    endif()
    # Within one prefix the interpreter link is relative, so the tree can be staged and moved.
    get_filename_component(system_dir \"${MURMELIX_SYSTEM_PYTHON}\" DIRECTORY)
    string(FIND \"\${system_dir}/\" \"\${CMAKE_INSTALL_PREFIX}/\" at)
    if(at EQUAL 0)
      file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${murmelix_resource_dest}/.venv/bin\" \"${MURMELIX_SYSTEM_PYTHON}\")
      file(REMOVE \"\${venv}/bin/python3\")
      file(CREATE_LINK \"\${target}\" \"\${venv}/bin/python3\" SYMBOLIC)
    endif()
    file(TOUCH \"\${venv}/.setup-complete\")
    message(STATUS \"Installing: \${venv} (runtime over ${MURMELIX_SYSTEM_PYTHON})\")")
endif()
