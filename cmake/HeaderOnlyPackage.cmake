# A header-only Debian package as an imported target:
#   tq80_find_header_only(PACKAGE TARGET HEADER)
# e.g. tq80_find_header_only(CLI11 CLI11::CLI11 CLI/CLI.hpp). Natively, its
# CMake config as usual. In a cross build the package still serves, but it
# lies outside the cross toolchain's root, and its config names all of
# /usr/include, where the build machine's C library would shadow the
# target's: so its config is read where Debian puts it (for the version and
# the target), and the compiler is given a folder of this build that holds the
# package's headers alone.
function(tq80_find_header_only package target header)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(${package} CONFIG REQUIRED)
    return()
  endif()
  set(TQ80_${package}_CONFIG_DIR /usr/share/cmake/${package} CACHE PATH
      "Folder of ${package}Config.cmake on the build machine, for a cross build")
  find_package(${package} CONFIG REQUIRED PATHS ${TQ80_${package}_CONFIG_DIR}
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  find_path(TQ80_${package}_INCLUDE ${header} PATHS ${includes}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TQ80_${package}_INCLUDE)
    message(FATAL_ERROR "${header} is not in ${includes}, where ${${package}_CONFIG} says it is")
  endif()
  # The header's own folder (CLI of CLI/CLI.hpp), linked into one of ours.
  string(REGEX REPLACE "/.*" "" top ${header})
  set(alone ${CMAKE_CURRENT_BINARY_DIR}/${package}/include)
  file(MAKE_DIRECTORY ${alone})
  file(CREATE_LINK ${TQ80_${package}_INCLUDE}/${top} ${alone}/${top} SYMBOLIC)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${alone})
endfunction()
