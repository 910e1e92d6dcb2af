# Every header of include/vqsm/ must compile alone, as C and as C++.

file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include include/vqsm/*.h)
set(checks)
foreach(header IN LISTS headers)
  foreach(extension c cpp)
    set(check ${PROJECT_BINARY_DIR}/header_checks/${header}.${extension})
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${header}\"\n")
    list(APPEND checks ${check})
  endforeach()
endforeach()

if(checks)
  add_library(public_header_checks OBJECT ${checks})
  target_include_directories(public_header_checks PRIVATE include)
endif()
