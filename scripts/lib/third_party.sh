# Other people's libraries, cross-built once from Debian's sources. Each recipe fills the folder
# that it is given; build/third_party/NAME links to it and cmake/third_party.cmake names the targets.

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

prepare_library() {
  local entry
  entry=$1-$(recipe_id "build_$1")
  cached "$entry" "building $1" "$network_advice" "build_$1"
  link "$cache/$entry" "$root/build/third_party/$1"
}
