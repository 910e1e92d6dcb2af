# Functions for the CMakeLists.txt of stand-ins, examples, benchmarks and test doubles.
# Those that make a binary take: NAME [SOURCES] FILE... [LIBS LIBRARY...]
# A .def or .rc file is given among the sources. A program may start at main or at wmain.

set(VQSM_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(VQSM_TEST_BINARY_DIR ${PROJECT_BINARY_DIR}/test_bin)

add_custom_target(dist ALL)
add_custom_target(dist_partners)  # All of dist but the library itself.
add_custom_target(test_doubles)
add_custom_target(generated_headers)  # What clang-tidy needs before it can read the sources.
add_dependencies(dist dist_partners)

# Adds every folder that matches one of the patterns and has a CMakeLists.txt.
function(vqsm_add_subdirectories)
  list(TRANSFORM ARGN APPEND /CMakeLists.txt OUTPUT_VARIABLE patterns)
  file(GLOB lists CONFIGURE_DEPENDS ${patterns})
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

function(vqsm_place target folder)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${folder} LIBRARY_OUTPUT_DIRECTORY ${folder})
endfunction()

# The start-up code must be chosen to suit the entry point.
function(_vqsm_select_entry_point target)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source)
    if(EXISTS ${source})
      file(STRINGS ${source} wide_entry REGEX "(wmain|wWinMain)\\(")
      if(wide_entry)
        target_link_options(${target} PRIVATE -municode)
      endif()
    endif()
  endforeach()
endfunction()

function(_vqsm_add_binary kind group folder includes name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  set(sources ${arg_UNPARSED_ARGUMENTS} ${arg_SOURCES})
  if(kind STREQUAL "DLL")
    add_library(${name} MODULE ${sources})
  else()
    add_executable(${name} ${sources})
    _vqsm_select_entry_point(${name} ${sources})
  endif()
  list(TRANSFORM includes PREPEND ${PROJECT_SOURCE_DIR}/)
  target_include_directories(${name} PRIVATE ${includes})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  vqsm_place(${name} ${folder})
  add_dependencies(${group} ${name})
endfunction()

# NAME.dll in dist.
function(vqsm_add_standin)
  _vqsm_add_binary(DLL dist_partners ${VQSM_DIST_DIR} "include;standins" ${ARGV}
    SOURCES ${PROJECT_SOURCE_DIR}/standins/common/run_time_reserve.cpp)
endfunction()

# NAME.exe in dist.
function(vqsm_add_program)
  _vqsm_add_binary(EXE dist_partners ${VQSM_DIST_DIR} "include;standins" ${ARGV})
endfunction()

# NAME.dll beside the test programs.
function(vqsm_add_test_dll)
  _vqsm_add_binary(DLL test_doubles ${VQSM_TEST_BINARY_DIR} "include;standins;tests" ${ARGV})
endfunction()

# NAME.exe beside the test programs.
function(vqsm_add_test_program)
  _vqsm_add_binary(EXE test_doubles ${VQSM_TEST_BINARY_DIR} "include;standins;tests" ${ARGV})
endfunction()

# vqsm_add_dist_file(FILE [NEW_NAME]) copies a file, or the binary of a target, into dist.
function(vqsm_add_dist_file file)
  if(TARGET ${file})
    set(source $<TARGET_FILE:${file}>)
  else()
    cmake_path(ABSOLUTE_PATH file OUTPUT_VARIABLE source)
  endif()
  cmake_path(GET file FILENAME name)
  if(ARGC GREATER 1)
    set(name ${ARGV1})
  endif()
  add_custom_command(OUTPUT ${VQSM_DIST_DIR}/${name} DEPENDS ${source} VERBATIM
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${VQSM_DIST_DIR}/${name})
  string(MAKE_C_IDENTIFIER dist_${name} target)
  add_custom_target(${target} DEPENDS ${VQSM_DIST_DIR}/${name})
  add_dependencies(dist_partners ${target})
endfunction()

# vqsm_add_type_library(TARGET FILE.idl) compiles FILE.tlb and FILE.h into the current binary folder,
# where the target's .rc and .cpp files find them.
function(vqsm_add_type_library target idl)
  find_program(WIDL i686-w64-mingw32-widl REQUIRED)
  cmake_path(ABSOLUTE_PATH idl)
  cmake_path(GET idl STEM stem)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${stem})
  set(widl ${WIDL} --win32 -I /usr/include/wine/wine/windows
           -L /usr/lib/i386-linux-gnu/wine/i386-windows)
  add_custom_command(OUTPUT ${base}.tlb ${base}.h DEPENDS ${idl} VERBATIM
    COMMAND ${widl} -t -o ${base}.tlb ${idl}
    COMMAND ${widl} -h -o ${base}.h ${idl})
  get_target_property(resources ${target} SOURCES)
  list(FILTER resources INCLUDE REGEX "\\.rc$")
  set_property(SOURCE ${resources} APPEND PROPERTY OBJECT_DEPENDS ${base}.tlb)
  target_sources(${target} PRIVATE ${base}.h)
  target_include_directories(${target} SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_target(${target}_${stem} DEPENDS ${base}.h)
  add_dependencies(${target} ${target}_${stem})
  add_dependencies(generated_headers ${target}_${stem})
endfunction()

# The C allocations of every object in the target's link, an archive reader's among them, go to the
# file-access stand-in's heap (standins/file_access/thread_heap.cpp), which the target must hold.
function(vqsm_wrap_c_allocations target)
  target_link_options(${target} PRIVATE LINKER:--wrap=malloc,--wrap=free,--wrap=calloc,--wrap=realloc)
endfunction()
