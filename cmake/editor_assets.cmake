# The editor page travels inside the executable. The frontend (apps/desktop) is built in a copy
# under the build tree, so build trees never share node_modules or dist; `npm ci` runs again only
# when the lock file changes, the frontend build only when one of its inputs changes. The packer
# then brotli-compresses every file of dist into a generated table with the scripts' hashes.
#
# Defines: editor_assets_table (generated source, added to the desktop library),
#          EDITOR_APP_WORK (the frontend copy, whose node_modules the page tests use).

find_program(NPM_PROGRAM npm REQUIRED)
find_program(NODE_PROGRAM node REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED)

set(EDITOR_APP_SOURCE "${PROJECT_SOURCE_DIR}/apps/desktop")
set(EDITOR_APP_WORK "${PROJECT_BINARY_DIR}/editor_app")
set(EDITOR_APP_WORK "${EDITOR_APP_WORK}" PARENT_SCOPE)
set(editor_modules_stamp "${EDITOR_APP_WORK}/node_modules/.quorvane-installed")
set(editor_table "${PROJECT_BINARY_DIR}/editor_assets/editor_assets_table.cpp")

file(GLOB_RECURSE editor_app_sources CONFIGURE_DEPENDS "${EDITOR_APP_SOURCE}/src/*")
set(editor_app_files index.html vite.config.ts tsconfig.json)
set(editor_app_inputs ${editor_app_sources})
foreach(file ${editor_app_files})
  list(APPEND editor_app_inputs "${EDITOR_APP_SOURCE}/${file}")
endforeach()

add_custom_command(
  OUTPUT "${editor_modules_stamp}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${EDITOR_APP_WORK}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${EDITOR_APP_SOURCE}/package.json"
          "${EDITOR_APP_SOURCE}/package-lock.json" "${EDITOR_APP_WORK}"
  COMMAND "${NPM_PROGRAM}" ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch "${editor_modules_stamp}"
  WORKING_DIRECTORY "${EDITOR_APP_WORK}"
  DEPENDS "${EDITOR_APP_SOURCE}/package.json" "${EDITOR_APP_SOURCE}/package-lock.json"
  COMMENT "Installing the editor frontend's packages"
  VERBATIM)

add_executable(editor_assets_pack "${PROJECT_SOURCE_DIR}/cmake/editor_assets_pack.cpp")
target_include_directories(editor_assets_pack PRIVATE "${PROJECT_SOURCE_DIR}")
target_link_libraries(editor_assets_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(
  OUTPUT "${editor_table}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${EDITOR_APP_WORK}/src" "${EDITOR_APP_WORK}/dist"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${EDITOR_APP_SOURCE}/src" "${EDITOR_APP_WORK}/src"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${EDITOR_APP_SOURCE}/index.html" "${EDITOR_APP_SOURCE}/vite.config.ts"
          "${EDITOR_APP_SOURCE}/tsconfig.json" "${EDITOR_APP_WORK}"
  COMMAND "${NPM_PROGRAM}" run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/editor_assets"
  COMMAND editor_assets_pack "${EDITOR_APP_WORK}/dist" "${editor_table}"
  COMMAND ${CMAKE_COMMAND} -E touch "${editor_table}"
  WORKING_DIRECTORY "${EDITOR_APP_WORK}"
  DEPENDS ${editor_app_inputs} "${editor_modules_stamp}" editor_assets_pack
  COMMENT "Building and packing the editor page"
  VERBATIM)
