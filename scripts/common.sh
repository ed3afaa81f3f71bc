# Shared by run.sh and test.sh: installs what is missing and builds everything.
# Sourced, not run.

KZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KZ_BUILD="${KZ_BUILD:-$KZ_ROOT/build}"

# Debian 12 packages the build needs (and the emoji font the UI's labels and notices use).
KZ_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libboost-dev libsqlite3-dev libspdlog-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gstreamer1.0-plugins-good gstreamer1.0-libav
  fonts-noto-color-emoji
)
# Extra packages the tests need: a virtual display, WebKitGTK's WebDriver, Chromium; clang and its
# runtimes (sanitisers, libFuzzer) for the sanitiser build and the fuzz harnesses.
KZ_TEST_PACKAGES=(xvfb xauth webkit2gtk-driver chromium sqlite3 procps clang libclang-rt-dev)

kz_log() { printf '[setup] %s\n' "$*"; }

kz_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

kz_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  kz_log "installing: ${missing[*]}"
  kz_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  kz_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

kz_check_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "Node.js 20.19 or newer with npm is needed to build the UI; install it and run again." >&2
    exit 1
  fi
  local major minor
  IFS=. read -r major minor _ <<<"$(node --version | tr -d v)"
  if [ "$major" -lt 20 ] || { [ "$major" -eq 20 ] && [ "$minor" -lt 19 ]; }; then
    echo "Node.js $(node --version) is too old: the UI build needs 20.19 or newer." >&2
    exit 1
  fi
}

kz_build_ui() {
  kz_check_node
  cd "$KZ_ROOT/ui"
  # npm ci is slow; redo it only when the lock file changed since the last install.
  local stamp=node_modules/.kz-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    kz_log "npm ci"
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
  fi
  kz_log "building the UI"
  npm run build
  cd "$KZ_ROOT"
}

kz_build_native() {
  kz_log "building the host and services"
  cmake -S "$KZ_ROOT" -B "$KZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$KZ_BUILD"
}

kz_setup() {
  kz_install_packages "${KZ_BUILD_PACKAGES[@]}" "$@"
  kz_build_ui
  kz_build_native
}
