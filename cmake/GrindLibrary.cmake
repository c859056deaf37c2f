# SPDX-License-Identifier: MIT
# The layers (cmake/layers.txt): for each folder, the folders it builds on and
# the known includes against the direction. Read once at configure time.
set(GRIND_LAYER_TABLE ${PROJECT_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GRIND_LAYER_TABLE})
file(STRINGS ${GRIND_LAYER_TABLE} _grind_layer_lines)
foreach(_line IN LISTS _grind_layer_lines)
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  separate_arguments(_words UNIX_COMMAND "${_line}")
  list(LENGTH _words _n)
  if(_n EQUAL 0)
    continue()
  endif()
  list(GET _words 0 _first)
  if(_first STREQUAL "except")
    # except FILE HEADER why: FILE's folder needs HEADER's folder in its tree.
    list(GET _words 1 _file)
    list(GET _words 2 _header)
    string(REGEX REPLACE "/.*" "" _from "${_file}")
    string(REGEX REPLACE "/.*" "" _to "${_header}")
    list(APPEND GRIND_LAYER_EXCEPT_${_from} ${_to})
  else()
    list(REMOVE_AT _words 0)
    set(_deps)
    foreach(_w IN LISTS _words)
      string(REGEX REPLACE "/.*" "" _w "${_w}") # one header of a folder: the folder's library
      list(APPEND _deps ${_w})
    endforeach()
    set(GRIND_LAYER_${_first} ${_deps})
  endif()
endforeach()

# The folders a library's files may reach, itself and all it builds on.
function(_grind_layer_closure folder out)
  set(seen ${folder})
  set(todo ${GRIND_LAYER_${folder}} ${GRIND_LAYER_EXCEPT_${folder}})
  while(todo)
    list(POP_FRONT todo f)
    if(NOT f IN_LIST seen)
      list(APPEND seen ${f})
      list(APPEND todo ${GRIND_LAYER_${f}} ${GRIND_LAYER_EXCEPT_${f}})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# grind_library(NAME external-dep...): the static library of one folder, made
# of every .cpp in it (generated sources may be added with target_sources).
# It links the libraries its row of the layer table names, and it compiles
# against an include tree of its own that holds only the folders it may
# reach, so that an include against the direction does not build. Programs
# see the whole source tree through grind_sources.
add_library(grind_sources INTERFACE)
target_include_directories(grind_sources INTERFACE ${PROJECT_SOURCE_DIR})

function(grind_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})

  _grind_layer_closure(${name} reach)
  set(tree ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  foreach(folder IN LISTS reach)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${tree}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PRIVATE ${tree})
  set(below ${GRIND_LAYER_${name}} ${GRIND_LAYER_EXCEPT_${name}})
  list(REMOVE_DUPLICATES below)
  if(below)
    target_link_libraries(${name} PRIVATE ${below})
  endif()
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# The include-direction check runs in every build (it fails the build on a
# new include against the layers, naming file and line) and as a test.
function(grind_layer_check)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(dirs)
  foreach(line IN LISTS _grind_layer_lines)
    if(line MATCHES "^([a-z]+)")
      if(NOT CMAKE_MATCH_1 STREQUAL "except" AND EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
        list(APPEND dirs ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}/*.cpp ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}/*.h
             ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}/*.inc)
      endif()
    endif()
  endforeach()
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${dirs})
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${GRIND_LAYER_TABLE}
            ${PROJECT_SOURCE_DIR} ${stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${GRIND_LAYER_TABLE} ${checked}
    COMMENT "Checking the includes against cmake/layers.txt"
    VERBATIM)
  add_custom_target(layers ALL DEPENDS ${stamp})
  if(GRIND_TESTS)
    add_test(NAME Layers.IncludesPointDown
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${GRIND_LAYER_TABLE}
                     ${PROJECT_SOURCE_DIR})
    # The check refuses an upward include: tests/layers holds one.
    add_test(NAME Layers.RefusesAnUpwardInclude
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${GRIND_LAYER_TABLE}
                     ${PROJECT_SOURCE_DIR}/tests/layers)
    set_tests_properties(Layers.RefusesAnUpwardInclude PROPERTIES
      PASS_REGULAR_EXPRESSION "texts/upward.cpp:3: texts may not include screens/dispatch.h")
  endif()
endfunction()
