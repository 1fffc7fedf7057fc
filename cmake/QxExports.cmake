# qx_exports(<target> <list> <dll name>): the exports of a shared library come
# from its one export list: on Windows a module-definition file with the
# list's ordinals, elsewhere the linker's version script.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(qx_exports target list dll)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list} ${PROJECT_SOURCE_DIR}/tools/gen_exports.py)
  if(WIN32)
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    set(_args --def ${dll} ${_out})
  else()
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}.ver)
    set(_args --ver ${_out})
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_exports.py ${list} ${_args}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Export list ${list} could not be read")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_out})
  if(WIN32)
    # Plain names and fixed ordinals: the module-definition file decides, the
    # stdcall decorations stay inside; the C and C++ runtimes are linked in.
    target_sources(${target} PRIVATE ${_out})
    string(REGEX REPLACE "\\.[^.]*$" "" _base ${dll})
    string(REGEX REPLACE "^.*\\." "" _ext ${dll})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${_base} SUFFIX ".${_ext}"
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -static)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${_out})
  endif()
endfunction()
