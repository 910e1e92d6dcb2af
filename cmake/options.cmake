# How everything of ours is compiled and linked.

if(NOT MINGW OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "This is a 32-bit Windows library: run scripts/build, or use a preset.")
endif()

option(VQSM_CHECKED "Library assertions, and traps on undefined behaviour" OFF)

set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)

# -mstackrealign: code from other compilers calls us with a stack that is aligned to 4 bytes only.
set(options -Wall -Wextra -Werror -Wno-missing-field-initializers -mstackrealign)
if(VQSM_CHECKED)
  list(APPEND options -D_GLIBCXX_ASSERTIONS -fsanitize=undefined -fsanitize-undefined-trap-on-error)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${options}>")

# No run-time DLL of the toolchain; undecorated stdcall exports; ASLR and DEP.
add_link_options(-static LINKER:--kill-at,--enable-stdcall-fixup,--dynamicbase,--nxcompat)

# With paths made relative to the checkout, all checkouts share their compiled objects.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
