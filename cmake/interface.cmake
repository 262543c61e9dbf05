# The editor interface, built from the committed lock file inside the build tree: a copy of
# resources/frontend gets its own node_modules (npm ci) and its Vite build, so the source tree
# stays as it is. MURMELIX_INTERFACE_DIST names the built interface for the install rules and
# the tests.
option(MURMELIX_INTERFACE "Build the editor interface (needs Node.js and npm)" ON)
set(MURMELIX_INTERFACE_DIST "")
if(MURMELIX_INTERFACE)
  find_program(MURMELIX_NODE node)
  find_program(MURMELIX_NPM npm)
  if(NOT MURMELIX_NODE OR NOT MURMELIX_NPM)
    message(FATAL_ERROR
      "The editor interface is built with Node.js and npm, which are not installed. Install them "
      "(on Debian: sudo apt-get install nodejs npm; scripts/setup does it), or configure with "
      "-DMURMELIX_INTERFACE=OFF for a program without its interface.")
  endif()
  set(interface_source ${CMAKE_SOURCE_DIR}/resources/frontend)
  set(interface_work ${CMAKE_BINARY_DIR}/frontend)
  set(MURMELIX_INTERFACE_DIST ${interface_work}/dist)
  set(interface_installed ${interface_work}/node_modules/.package-lock.json)
  add_custom_command(OUTPUT ${interface_installed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${interface_work}
    COMMAND ${CMAKE_COMMAND} -E copy ${interface_source}/package.json
            ${interface_source}/package-lock.json ${interface_work}/
    COMMAND ${MURMELIX_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${interface_work}
    DEPENDS ${interface_source}/package.json ${interface_source}/package-lock.json
    COMMENT "Installing the interface's packages from its lock file" VERBATIM)
  file(GLOB_RECURSE interface_files CONFIGURE_DEPENDS ${interface_source}/src/*)
  set(interface_top index.html tsconfig.json vite.config.ts)
  list(TRANSFORM interface_top PREPEND ${interface_source}/ OUTPUT_VARIABLE interface_top_files)
  add_custom_command(OUTPUT ${MURMELIX_INTERFACE_DIST}/index.html
    # A fresh copy of the sources, so that a file removed from the tree is gone here too.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${interface_work}/src
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${interface_source}/src ${interface_work}/src
    COMMAND ${CMAKE_COMMAND} -E copy ${interface_top_files} ${interface_work}/
    COMMAND ${MURMELIX_NPM} run build --silent
    WORKING_DIRECTORY ${interface_work}
    DEPENDS ${interface_installed} ${interface_files} ${interface_top_files}
    COMMENT "Building the interface" VERBATIM)
  add_custom_target(interface ALL DEPENDS ${MURMELIX_INTERFACE_DIST}/index.html)
endif()

# A resource directory for running from the build tree (scripts/run): the source's resource
# entries linked, and the interface built here in place of the source's frontend.
set(MURMELIX_RUN_RESOURCES ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${MURMELIX_RUN_RESOURCES})
foreach(entry backend demo desktop icons shell updater .venv)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/resources/${entry} ${MURMELIX_RUN_RESOURCES}/${entry} SYMBOLIC)
endforeach()
if(MURMELIX_INTERFACE)
  file(MAKE_DIRECTORY ${MURMELIX_RUN_RESOURCES}/frontend)
  file(CREATE_LINK ${MURMELIX_INTERFACE_DIST} ${MURMELIX_RUN_RESOURCES}/frontend/dist SYMBOLIC)
endif()
