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

# qx_library(<name> [SHARED|STATIC|OBJECT] SOURCES <files...>): a library of
# one folder, its headers named from the tree's root.
function(qx_library name kind)
  cmake_parse_arguments(QL "" "" "SOURCES" ${ARGN})
  add_library(${name} ${kind} ${QL_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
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
  endif()
endfunction()
