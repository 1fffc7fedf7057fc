# qx_sources(<var>): the .cpp files of the current folder that are not tests.
function(qx_sources var)
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _all EXCLUDE REGEX "_test\\.cpp$")
  set(${var} ${_all} PARENT_SCOPE)
endfunction()

# qx_tests(PREFIX <p> LIBS <libs...> [DEFINES <defs...>]): one test program per
# <name>_test.cpp of the current folder, named <p>_<name>, its cases known to CTest.
function(qx_tests)
  if(NOT QX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "" "PREFIX;LABEL" "LIBS;DEFINES;SOURCES" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    string(REGEX REPLACE "_test$" "" _name ${_name})
    set(_exe ${QT_PREFIX}_${_name})
    add_executable(${_exe} ${_t} ${QT_SOURCES})
    target_link_libraries(${_exe} PRIVATE ${QT_LIBS} qx_testsupport GTest::gtest GTest::gtest_main)
    qx_test_target(${_exe})
    if(QT_DEFINES)
      target_compile_definitions(${_exe} PRIVATE ${QT_DEFINES})
    endif()
    gtest_discover_tests(${_exe} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${QT_PREFIX}" ENVIRONMENT "QX_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

# The layers: each folder with the folders below it, the only ones its
# sources may include from. Headers are named from the tree's root
# ("dicom/attributes/tag.h"); a layer's include root holds links to its own
# folder and those below it, so that including a layer above fails to build.
set(QX_LAYER_platform platform)
set(QX_LAYER_jpeg jpeg platform)
set(QX_LAYER_bitmap bitmap platform)
set(QX_LAYER_dicom/attributes dicom/attributes jpeg platform)
set(QX_LAYER_dicom/dataset dicom/dataset dicom/attributes jpeg platform)
set(QX_LAYER_dicom/iod dicom/iod dicom/attributes jpeg platform)
set(QX_LAYER_dicom/engine dicom/engine dicom/dataset dicom/attributes bitmap jpeg platform)
set(QX_LAYER_tiff tiff bitmap platform)
set(QX_LAYER_vcl vcl platform)
set(QX_LAYER_renamer renamer vcl platform)

# qx_layer_root(<var> <folder>): the include root of a layer, made at
# configure time under the build folder.
function(qx_layer_root var folder)
  if(NOT DEFINED QX_LAYER_${folder})
    message(FATAL_ERROR "${folder} is not a layer (cmake/QxHelpers.cmake)")
  endif()
  string(REPLACE "/" "_" _name ${folder})
  set(_root ${PROJECT_BINARY_DIR}/layers/${_name})
  file(REMOVE_RECURSE ${_root})
  foreach(_f ${QX_LAYER_${folder}})
    get_filename_component(_parent ${_root}/${_f} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_f} ${_root}/${_f} SYMBOLIC)
  endforeach()
  set(${var} ${_root} PARENT_SCOPE)
endfunction()

# qx_layer_includes(<target> <folder> [PUBLIC|INTERFACE]): the target's
# headers named from its layer's include root.
function(qx_layer_includes target folder)
  set(_scope PUBLIC)
  if(ARGN)
    set(_scope ${ARGN})
  endif()
  qx_layer_root(_root ${folder})
  target_include_directories(${target} ${_scope} $<BUILD_INTERFACE:${_root}>)
endfunction()

# qx_library(<name> [SHARED|STATIC|OBJECT] SOURCES <files...>): a library of
# one folder, on its layer's include root.
function(qx_library name kind)
  cmake_parse_arguments(QL "" "" "SOURCES" ${ARGN})
  add_library(${name} ${kind} ${QL_SOURCES})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  qx_layer_includes(${name} ${_folder})
endfunction()

# qx_test_target(<target>): what every test program shares: built quickly
# (-Og), whatever the optimisation of the libraries it tests.
function(qx_test_target target)
  target_compile_options(${target} PRIVATE -Og)
endfunction()

# qx_shared_library(<name> OBJECTS <targets...> LIBS <libs...>): a deliverable
# linked from the objects its component libraries already compiled.
function(qx_shared_library name)
  cmake_parse_arguments(QS "" "" "OBJECTS;LIBS" ${ARGN})
  set(_objects)
  foreach(_t ${QS_OBJECTS})
    list(APPEND _objects $<TARGET_OBJECTS:${_t}>)
  endforeach()
  add_library(${name} SHARED ${_objects})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_link_libraries(${name} PRIVATE ${QS_LIBS})
  target_link_options(${name} PRIVATE ${QX_LINK_NO_UNDEFINED})
  if(NOT WIN32)
    # lib<name>.so.<major> is what a host's loader asks for.
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # A library's calls to its own exports bind inside it, as in a DLL: both
    # libraries export the toolkit's names, and in a host that loads both each
    # keeps its own copies (its own boxes and cursor).
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
endfunction()
