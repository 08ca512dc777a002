# SPDX-License-Identifier: GPL-3.0-or-later
# Headers are included by their path from the source root: "output/gif/gif_maker.h". There is
# no include path to the source root itself: each library publishes the headers of its own
# folder under an include root of its own in the build tree (links to the sources), and a
# target sees only the roots of what it links. An include across a boundary the link graph
# does not allow fails with "No such file or directory".

# Makes the include root ${CMAKE_BINARY_DIR}/include/<name> holding links to the headers of
# `folder` (a path from the source root; with RECURSE, of its subfolders too) and returns the
# root in `out_var`. The root is made anew at every configure, so a removed header is gone.
function(lumora_header_root out_var name folder)
  cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  if(ARG_RECURSE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
         ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
         ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  endif()
  foreach(header ${headers})
    get_filename_component(header_folder ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${header_folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# One static library per folder, built from every .cpp directly in it, publishing the headers
# directly in it; a folder of headers only gives an interface library.
function(lumora_library name)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  lumora_header_root(root ${name} ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
  endif()
endfunction()
