# cmake -DSOURCE=<package folder> -DDEST=<bundled folder> -P BundlePackage.cmake
#
# Makes DEST a copy of the package's source files (LumiskPackageFiles.cmake): files that differ are
# copied, files the package no longer has are removed, and DEST/.lumisk-bundle-stamp is written with
# a SHA-256 over every file's relative path and contents, so that the stamp changes exactly when the
# package's files do. The studio compares it with the stamp of the copy it installed for the user.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/LumiskPackageFiles.cmake)

if(NOT IS_DIRECTORY "${SOURCE}" OR NOT DEST)
  message(FATAL_ERROR "BundlePackage.cmake needs -DSOURCE=<package folder> and -DDEST=<bundled folder>")
endif()

lumisk_package_files(${SOURCE} files)
set(digest "")
foreach(file IN LISTS files)
  file(SHA256 ${SOURCE}/${file} contents)
  # One line per file: its path, a NUL-free separator and its contents' hash.
  string(APPEND digest "${file}\t${contents}\n")
  get_filename_component(folder ${DEST}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE}/${file} ${DEST}/${file} ONLY_IF_DIFFERENT)
endforeach()

# What the package no longer has goes from the copy too.
file(GLOB_RECURSE bundled LIST_DIRECTORIES false RELATIVE ${DEST} ${DEST}/*)
foreach(file IN LISTS bundled)
  if(NOT file STREQUAL ".lumisk-bundle-stamp" AND NOT file IN_LIST files)
    file(REMOVE ${DEST}/${file})
  endif()
endforeach()

string(SHA256 stamp "${digest}")
file(WRITE ${DEST}/.lumisk-bundle-stamp "${stamp}")
