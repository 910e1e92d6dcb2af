# Other people's libraries, cross-built once from Debian's sources. Each recipe fills the folder
# that it is given; build/third_party/NAME links to it and cmake/third_party.cmake names the targets.

readonly library_flags="-O2 -DNDEBUG -mstackrealign"

# cmake_install SOURCE PREFIX [OPTION...]
cmake_install() {
  cmake -S "$1" -B objects -G Ninja --toolchain "$root/cmake/mingw_i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$2" "${@:3}"
  cmake --build objects --target install
}

build_googletest() {
  cmake_install /usr/src/googletest "$1" -DCMAKE_CXX_STANDARD=20 -DCMAKE_CXX_FLAGS_RELEASE=-O1
}

# Only this folder of the machine's headers may be seen by the cross compiler.
build_boost() {
  mkdir "$1/include"
  ln -s /usr/include/boost "$1/include/"
}

# Unpacks a source package, with Debian's patches, into ./source.
fetch_source() {
  private_apt deb-src "$suite" source --download-only "$1"
  dpkg-source --no-check -x ./*.dsc source
}

build_sqlite() {
  fetch_source sqlite3
  source/configure
  make sqlite3.c
  mkdir "$1/include" "$1/lib"
  i686-w64-mingw32-gcc-posix $library_flags -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -DSQLITE_DQS=0 -c sqlite3.c
  i686-w64-mingw32-ar rcs "$1/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h "$1/include/"
}

# Its makefile builds for the machine itself; the library is these few files.
build_bzip2() {
  local part
  fetch_source bzip2
  mkdir "$1/include" "$1/lib"
  for part in blocksort huffman crctable randtable compress decompress bzlib; do
    i686-w64-mingw32-gcc-posix $library_flags -c "source/$part.c"
  done
  i686-w64-mingw32-ar rcs "$1/lib/libbz2.a" ./*.o
  cp source/bzlib.h "$1/include/"
}

build_xz() {
  fetch_source xz-utils
  cmake_install source "$1" -DCMAKE_C_FLAGS_RELEASE="$library_flags" -DBUILD_SHARED_LIBS=OFF
}

# Static, with bzip2 and liblzma linked in.
build_libarchive() {
  local without=(ACL CAT CNG CPIO EXPAT ICONV LIBB2 LIBXML2 LZ4 OPENSSL PCREPOSIX TAR TEST WERROR
    XATTR ZSTD)
  local built=$root/build/third_party
  without=("${without[@]/#/-DENABLE_}")
  fetch_source libarchive
  cmake_install source "$1" "${without[@]/%/=OFF}" -DCMAKE_C_FLAGS_RELEASE="$library_flags" \
    -DZLIB_LIBRARY=/usr/i686-w64-mingw32/lib/libz.a \
    -DBZIP2_INCLUDE_DIR="$built/bzip2/include" -DBZIP2_LIBRARIES="$built/bzip2/lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$built/xz/include" -DLIBLZMA_LIBRARY="$built/xz/lib/liblzma.a"
}

build_json_c() {
  fetch_source json-c
  cmake_install source "$1" -DCMAKE_C_FLAGS_RELEASE="$library_flags" -DBUILD_TESTING=OFF \
    -DBUILD_STATIC_LIBS=OFF -DDISABLE_WERROR=ON -DCMAKE_SHARED_LINKER_FLAGS=-static
}

# The libraries that a library's build links in: they are built first, and a change to their
# recipes builds it again.
declare -A library_needs=([libarchive]="bzip2 xz")

prepare_library() {
  local entry need recipes=("build_$1")
  for need in ${library_needs[$1]:-}; do
    prepare_library "$need"
    recipes+=("build_$need")
  done
  entry=$1-$(recipe_id "${recipes[@]}")
  cached "$entry" "building $1" "$network_advice" "build_$1"
  link "$cache/$entry" "$root/build/third_party/$1"
}
