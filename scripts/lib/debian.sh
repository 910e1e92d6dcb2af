# Debian's packages: installing them, and fetching sources and backports without changing the
# system's apt set-up.

readonly suite=bookworm
readonly network_advice="Check that 'apt-get update' works on this machine, then try again."

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

apt_install() {
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600
    -o Acquire::Retries=3)
  as_root dpkg --add-architecture i386
  # An unrelated source that is out of reach must not stop us; the installation tells.
  as_root "${apt[@]}" update || true
  as_root "${apt[@]}" install -y --no-install-recommends "$@"
}

all_installed() {
  local states
  states=$(dpkg-query -W -f '${db:Status-Status}\n' "$@" 2>/dev/null) || return 1
  ! grep -qvx installed <<<"$states"
}

install_packages() {
  command -v apt-get >/dev/null || die "these scripts need Debian 12; see docs/building.md"
  all_installed "$@" && return
  if ((EUID != 0)); then
    sudo true || die "packages are missing and sudo is not available; run scripts/setup as root"
  fi
  mkdir -p "$cache"
  (
    flock 9
    all_installed "$@" || step "installing packages" "$network_advice" apt_install "$@" 9>&-
  ) 9>"$cache/packages.lock"
}

debian_mirror() {
  apt-get indextargets --no-release-info --format '$(RELEASE) $(COMPONENT) $(REPO_URI)' |
    awk -v suite="$suite" '$2 == "main" && !found &&
        ($1 == suite || $1 ~ /^(old)*stable$/) { print $3; found = 1 }
      END { if (!found) { print "apt has no source for " suite > "/dev/stderr"; exit 1 } }'
}

# private_apt TYPE SUITE APT-GET-ARGUMENT...
# Runs apt-get in the current folder against that one source of the machine's mirror.
private_apt() {
  local state=$PWD/apt mirror
  mirror=$(debian_mirror)
  mkdir -p "$state"/{lists/partial,parts}
  echo "$1 [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $2 main" \
    >"$state/sources.list"
  local apt=(apt-get -o "Dir::Etc::SourceList=$state/sources.list"
    -o "Dir::Etc::SourceParts=$state/parts" -o "Dir::State::Lists=$state/lists"
    -o "Dir::Cache=$state" -o Acquire::Retries=3 -o Acquire::Languages=none)
  "${apt[@]}" update
  "${apt[@]}" "${@:3}"
}
