# The source files of a package folder, as the studio carries it: every file below ROOT except build
# products — a ".build" or ".git" folder, a folder that holds a CMakeCache.txt (a build folder of any
# name) — and the ".lumisk-bundle-stamp" and ".lumisk-flow-package" files. The same rule leaves
# these out of the runtime copy in an exported flow package (lumisk/flow/FlowExport.hpp).
#
#   lumisk_package_files(<root> <out-var> [CONFIGURE_DEPENDS])
# sets <out-var> to the paths relative to <root>, sorted. With CONFIGURE_DEPENDS the globs are
# checked again at each build, so a file added or removed reconfigures the build.
function(lumisk_package_files root out)
  set(depends "")
  if(ARGN STREQUAL "CONFIGURE_DEPENDS")
    set(depends CONFIGURE_DEPENDS)
  endif()
  # Top-level entries first, so that a large build folder at the top is never walked.
  file(GLOB top ${depends} LIST_DIRECTORIES true RELATIVE ${root} ${root}/* ${root}/.*)
  set(files "")
  foreach(entry IN LISTS top)
    if(entry MATCHES "^(\\.build|\\.git|\\.lumisk-bundle-stamp|\\.lumisk-flow-package|\\.|\\.\\.)$")
      continue()
    endif()
    if(IS_DIRECTORY ${root}/${entry})
      if(EXISTS ${root}/${entry}/CMakeCache.txt)
        continue()
      endif()
      file(GLOB_RECURSE below ${depends} RELATIVE ${root} ${root}/${entry}/*)
      list(APPEND files ${below})
    else()
      list(APPEND files ${entry})
    endif()
  endforeach()
  # Build products deeper down: the folders that hold a CMakeCache.txt, and .build and .git folders.
  set(buildFolders "")
  foreach(file IN LISTS files)
    if(file MATCHES "(^|/)CMakeCache\\.txt$")
      get_filename_component(folder ${file} DIRECTORY)
      list(APPEND buildFolders ${folder})
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "(^|/)(\\.build|\\.git)/")
  list(FILTER files EXCLUDE REGEX "(^|/)\\.lumisk-(bundle-stamp|flow-package)$")
  foreach(folder IN LISTS buildFolders)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${folder}")
    list(FILTER files EXCLUDE REGEX "^${escaped}/")
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()
