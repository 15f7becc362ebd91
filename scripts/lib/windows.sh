# Shared by the Windows scripts: the toolchain prefix's name and place, and the packages the
# cross build and the Wine runs need. Sourced after common.sh.

# The versions that go into the toolchain prefix; its name carries them, so a change of any one
# builds a new prefix beside the old.
SKELVANE_WIN_QT=6.4.2
SKELVANE_WIN_OPENSSL=3.0.22
SKELVANE_WIN_SQLITE=3.40.1
SKELVANE_WIN_QRENCODE=4.1.1
SKELVANE_WIN_GCC=12
# Header-only, cheap to stage: not in the name, so that adding it did not rebuild Qt. Its
# stage's stamp carries the version instead (windows_toolchain_current).
SKELVANE_WIN_HTTPLIB=0.11.4
SKELVANE_WINDOWS_NAME="x86_64-w64-mingw32-gcc${SKELVANE_WIN_GCC}-qt${SKELVANE_WIN_QT}-openssl${SKELVANE_WIN_OPENSSL}-sqlite${SKELVANE_WIN_SQLITE}-qrencode${SKELVANE_WIN_QRENCODE}"
SKELVANE_WINDOWS_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/skelvane-windows"
SKELVANE_WINDOWS_PREFIX="$SKELVANE_WINDOWS_CACHE/$SKELVANE_WINDOWS_NAME"
export SKELVANE_WINDOWS_PREFIX

SKELVANE_WINDOWS_APT_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64 librsvg2-bin qt6-translations-l10n zip unzip perl make xz-utils bzip2 tcl
  dpkg-dev python3 sqlite3 fonts-dejavu-core curl
)

# windows_path PATH: the Linux path as Wine's Z: drive shows it to a Windows program.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The stages of scripts/windows-toolchain, in order.
SKELVANE_WINDOWS_STAGES=(packages sources openssl sqlite qrencode qtbase cpphttplib)

# The long stages are done (Qt and its libraries): the prefix can build the program once the
# cheap stages added since are done too (windows_toolchain_current).
windows_toolchain_complete() {
  [ -f "$SKELVANE_WINDOWS_PREFIX/.complete" ]
}

# Every stage of this checkout is done, at the versions it names.
windows_toolchain_current() {
  local s
  for s in "${SKELVANE_WINDOWS_STAGES[@]}"; do
    [ -f "$SKELVANE_WINDOWS_PREFIX/.stage-$s" ] || return 1
  done
  grep -qs "CPPHTTPLIB_VERSION \"$SKELVANE_WIN_HTTPLIB\"" "$SKELVANE_WINDOWS_PREFIX/include/httplib.h"
}

windows_install_packages() {
  local missing=() pkg
  for pkg in "${SKELVANE_WINDOWS_APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # std::thread needs the posix thread model of MinGW's compilers.
  local tool
  for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
    if [ "$(readlink -f "/usr/bin/$tool")" != "$(readlink -f "/usr/bin/$tool-posix")" ]; then
      as_root update-alternatives --set "$tool" "/usr/bin/$tool-posix" >/dev/null
    fi
  done
}

# windows_stage: the Windows build on the cached toolchain (warnings as errors), the package and
# its DLL check, then every test of the windows preset under Wine (the unit and GUI tests, the
# end-to-end runs beside the Linux build's emulator and journal server, which must be built).
windows_stage() {
  windows_install_packages
  if ! windows_toolchain_current; then
    # Stages added since the prefix was made; seconds, not Qt again.
    "$SKELVANE_ROOT/scripts/windows-toolchain" >/dev/null
  fi
  configure_and_build windows -DSKELVANE_WERROR=ON
  "$SKELVANE_ROOT/scripts/package-windows" --no-build
  log "running the Windows tests under Wine"
  (cd "$SKELVANE_ROOT" && ctest --preset windows -j "$(nproc)")
}
