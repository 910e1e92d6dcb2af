# Shared by every script: where things are, and how a step reports its failure.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
cache=${VQSM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vqsm}
preset=${VQSM_PRESET:-default}

say() { echo "vqsm: $*" >&2; }

die() {
  say "$@"
  exit 1
}

case $preset in
  default) build_dir=$root/build ;;
  checked) build_dir=$root/build/checked ;;
  *) die "VQSM_PRESET is '$preset'; use 'default' or 'checked'" ;;
esac

# step WHAT ADVICE COMMAND...
# Runs the command with its output in a log, which is shown and kept only when it fails.
step() {
  local what=$1 advice=$2 log status
  shift 2
  say "$what"
  log=$(mktemp -t vqsm-step.XXXXXX)
  # Not part of a condition: that would turn 'set -e' off inside the command.
  set +e
  (
    set -e
    "$@"
  ) >"$log" 2>&1 </dev/null
  status=$?
  set -e
  if ((status != 0)); then
    tail -n 30 "$log" >&2
    die "$what failed (whole output: $log). $advice"
  fi
  rm -f "$log"
}

# cached NAME WHAT ADVICE FUNCTION
# Makes $cache/NAME once, by 'FUNCTION FOLDER' run in an empty work folder. Other checkouts that
# want the same entry wait for it.
cached() {
  local entry=$cache/$1
  [[ -e $entry/.complete ]] && return
  mkdir -p "$cache"
  (
    flock 9
    [[ -e $entry/.complete ]] && exit
    rm -rf "$entry" "$entry.work"
    mkdir "$entry" "$entry.work"
    cd "$entry.work"
    step "$2" "$3" "$4" "$entry" 9>&-
    rm -rf "$entry.work"
    touch "$entry/.complete"
  ) 9>"$entry.lock"
}

# A short digest of shell functions: a cache entry named with it is remade when its recipe changes.
recipe_id() { declare -f "$@" | md5sum | cut -c1-8; }

# link TARGET NAME
link() {
  [[ $1 -ef $2 ]] && return
  mkdir -p "$(dirname "$2")"
  ln -sfn "$1" "$2"
}
