# Targets for the libraries that scripts/setup has built (scripts/lib/third_party.sh).

set(third_party_dir ${PROJECT_SOURCE_DIR}/build/third_party)

# _vqsm_import(NAME FOLDER [ARCHIVE...]) makes third_party::NAME.
function(_vqsm_import name folder)
  set(prefix ${third_party_dir}/${folder})
  if(NOT EXISTS ${prefix}/include)
    message(FATAL_ERROR "${folder} has not been built: run scripts/setup.")
  endif()
  list(TRANSFORM ARGN PREPEND ${prefix}/lib/ OUTPUT_VARIABLE archives)
  add_library(third_party::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(third_party::${name} INTERFACE ${prefix}/include)
  target_link_libraries(third_party::${name} INTERFACE ${archives})
endfunction()

_vqsm_import(boost boost)
_vqsm_import(googletest googletest libgmock.a libgtest.a)
_vqsm_import(sqlite sqlite libsqlite3.a)

_vqsm_import(archive libarchive libarchive_static.a)
target_compile_definitions(third_party::archive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(third_party::archive INTERFACE ${third_party_dir}/bzip2/lib/libbz2.a
  ${third_party_dir}/xz/lib/liblzma.a z advapi32)

# json-c is bound at run time: nothing links it. Its headers are included as <json-c/json.h>.
_vqsm_import(json_c_headers json_c)
vqsm_add_dist_file(${third_party_dir}/json_c/bin/libjson-c.dll json_c.dll)
