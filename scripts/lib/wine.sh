# Wine: the run time in the cache, this checkout's prefix, and the life of its server.

readonly wine_dir=$root/build/wine
readonly debian_wine=/usr/lib/wine

# Selects a run time (a folder with a 'run' command) and a prefix.
use_wine() {
  export VQSM_WINE=$1/run WINEPREFIX=$2
  export WINEARCH=win32 WINESERVER=$debian_wine/wineserver64 WINEDEBUG=${WINEDEBUG:--all}
  # With the debugger on, a crash hangs or even exits with 0.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d"
  # Wine takes the encoding of file names from the locale.
  export LC_ALL=C.UTF-8
}

stop_wine_server() {
  "$WINESERVER" -k || true
  "$WINESERVER" -w
}

make_native_runtime() {
  printf '#!/bin/sh\nexec %s "$@"\n' "$debian_wine/wine" >"$1/run"
  chmod +x "$1/run"
}

# Debian 12's own QEMU spins for most of a minute at every start of Wine.
fetch_qemu() {
  private_apt deb "$suite-backports" download qemu-user
  dpkg-deb --fsys-tarfile qemu-user_*.deb | tar -x ./usr/bin/qemu-i386
  mv usr/bin/qemu-i386 "$1"
}

# Wine starts every process through the 'wine-preloader' beside its loader, and finds that folder
# from the real path of ntdll.so. So a mirror of Debian's tree can put QEMU in front of each one.
make_emulated_runtime() {
  local libraries=lib/i386-linux-gnu/wine
  fetch_qemu "$1"
  cd "$1"
  mkdir -p lib/wine "$libraries/i386-unix" share
  cp "$debian_wine/wine" lib/wine/
  ln -s "$debian_wine/wineserver64" lib/wine/wineserver
  ln -s "/usr/$libraries"/i386-unix/* "$libraries/i386-unix/"
  cp --remove-destination "/usr/$libraries/i386-unix/ntdll.so" "$libraries/i386-unix/"
  ln -s "/usr/$libraries/i386-windows" "$libraries/"
  ln -s /usr/share/wine share/
  printf '#!/bin/sh\nexec "%s/qemu-i386" "$@"\n' "$1" >lib/wine/wine-preloader
  printf '#!/bin/sh\nWINELOADERNOEXEC=1 exec "%s/qemu-i386" "%s/lib/wine/wine" "$@"\n' "$1" "$1" >run
  chmod +x lib/wine/wine-preloader run
}

make_prefix_template() {
  use_wine "$wine_dir/runtime" "$1/prefix"
  unset DISPLAY WAYLAND_DISPLAY
  trap stop_wine_server EXIT
  "$VQSM_WINE" wineboot --init
  "$VQSM_WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
  "$VQSM_WINE" winecfg -v win10
  # Wine links the profile's folders to the real home folder; no test is to reach that.
  find "$WINEPREFIX/drive_c/users" -type l -delete -exec mkdir {} \;
}

# copy_prefix TEMPLATE
copy_prefix() {
  rm -rf "$wine_dir/prefix"
  cp -a --reflink=auto "$cache/$1/prefix" "$wine_dir/prefix"
  touch "$wine_dir/prefix/.$1"
}

prepare_wine() {
  local kind=emulated version runtime template
  if "$debian_wine/wine" --version >/dev/null 2>&1; then kind=native; fi
  version=$(dpkg-query -W -f '${Version}' wine32:i386 | tr -c '0-9a-z.' -)
  runtime=wine-$version-$kind-$(recipe_id "make_${kind}_runtime" fetch_qemu)
  template=prefix-$version-$(recipe_id make_prefix_template)

  cached "$runtime" "preparing Wine ($kind)" "$network_advice" "make_${kind}_runtime"
  link "$cache/$runtime" "$wine_dir/runtime"
  [[ -e $wine_dir/prefix/.$template ]] && return
  cached "$template" "creating a Wine prefix" "Try again with WINEDEBUG=err+all to see why." \
    make_prefix_template
  step "copying the Wine prefix" "It needs 600 MB in build/." copy_prefix "$template"
}

# Keeps this checkout's Wine server up until the calling script ends. Every such script holds a
# shared lock on 'users'; the last one to leave stops the server. 'gate' orders coming and going.
hold_wine_server() {
  use_wine "$wine_dir/runtime" "$wine_dir/prefix"
  exec 8>"$wine_dir/users"
  trap release_wine_server EXIT
  {
    flock 7
    flock --shared 8
    # Wine's own services start with the first program and would keep its output open.
    if "$WINESERVER" -p 7>&- 8>&-; then
      "$VQSM_WINE" cmd /c exit 7>&- 8>&-
    fi </dev/null >"$wine_dir/server.log" 2>&1
  } 7>"$wine_dir/gate" || die "Wine does not start; see $wine_dir/server.log"
  export VQSM_WINE_HELD=$root
}

release_wine_server() {
  {
    flock 7
    flock --unlock 8
    if flock --nonblock 8; then stop_wine_server; fi
    exec 8>&-
  } 7>"$wine_dir/gate"
}
