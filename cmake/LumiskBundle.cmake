# The packages the studio carries as resources: at build time a copy of each package's source files
# in ${CMAKE_BINARY_DIR}/share/lumisk-studio/<Name>/ with its .lumisk-bundle-stamp, refreshed when a
# package file changes (target lumisk_bundled_packages, built by ALL); `cmake --install` puts the same
# folders into ${CMAKE_INSTALL_DATADIR}/lumisk-studio/ (component lumisk_packages).
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/LumiskPackageFiles.cmake)

set(LUMISK_BUNDLE_DIR ${CMAKE_BINARY_DIR}/share/lumisk-studio)
set(LUMISK_BUNDLE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BundlePackage.cmake)

set(stamps "")
foreach(package LumiskRuntime LumiskStudioCore)
  set(source ${CMAKE_SOURCE_DIR}/packages/${package})
  set(bundled ${LUMISK_BUNDLE_DIR}/${package})
  lumisk_package_files(${source} files CONFIGURE_DEPENDS)
  list(TRANSFORM files PREPEND ${source}/ OUTPUT_VARIABLE inputs)
  # The list's hash is part of the command, so that a removed file (which touches no input) runs it too.
  string(SHA256 listed "${files}")
  add_custom_command(
    OUTPUT ${bundled}/.lumisk-bundle-stamp
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DDEST=${bundled} -DLISTED=${listed} -P ${LUMISK_BUNDLE_SCRIPT}
    DEPENDS ${inputs} ${LUMISK_BUNDLE_SCRIPT} ${CMAKE_CURRENT_LIST_DIR}/LumiskPackageFiles.cmake
    COMMENT "Bundling the ${package} package"
    VERBATIM)
  list(APPEND stamps ${bundled}/.lumisk-bundle-stamp)
  install(DIRECTORY ${bundled} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumisk-studio COMPONENT lumisk_packages)
endforeach()
add_custom_target(lumisk_bundled_packages ALL DEPENDS ${stamps})
