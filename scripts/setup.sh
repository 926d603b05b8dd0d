#!/usr/bin/env bash
# Installs what Tessarine needs to build, run and test on Debian 12: the Debian packages
# (apt-get as root, else through sudo, else a message naming them) and the pinned npm
# packages of every folder with a package-lock.json. Safe to run again: it only installs
# what is missing or changed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev
  qt6-svg-dev qt6-connectivity-dev qt6-speech-dev qt6-speech-flite-plugin qt6-qpa-plugins
  libqt6opengl6-dev libgl-dev libhidapi-dev nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev libzip-dev
  libxtst-dev libxcb1-dev zlib1g-dev libboost-stacktrace-dev libgtest-dev libgmock-dev xvfb xauth xdotool chromium
  curl cmake g++ make ccache pkg-config locales
)
# The desktop tests: a window manager, and tools to type, find windows and read the screen.
PACKAGES+=(openbox x11-utils imagemagick)
# The screenshot and notification tests: a private message bus for stand-ins of the desktop's
# screenshot portal and notification server.
PACKAGES+=(dbus-daemon)
# The package: its icons drawn from the SVG, its manual pages made from the programs' --help,
# its dependencies, and the checks of its menu entry, metainfo and of the package as a whole.
PACKAGES+=(librsvg2-bin help2man dpkg-dev desktop-file-utils appstream lintian)
# The fuzz targets: clang with the libFuzzer and sanitizer run-times (only recommended by clang).
PACKAGES+=(clang libclang-rt-dev)
# The background video tests make their small clips at test time.
PACKAGES+=(ffmpeg)
# The screen-reader test: the accessibility bus and a reader's library, driven from Python.
PACKAGES+=(at-spi2-core python3-gi gir1.2-atspi-2.0)
# A Node.js from elsewhere brings its own npm; the Debian npm package would fight it.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  # Compared whole: a grep -q that stops early can SIGPIPE its writer, which pipefail counts.
  if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != *"install ok installed"* ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "setup: these Debian packages are missing and I cannot install them without root:" >&2
    echo "  ${missing[*]}" >&2
    echo "setup: run as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: Debian packages present"
fi

# A locale with a decimal comma, so the tests can check that numbers follow the user's locale.
# Enabled in /etc/locale.gen (not only built with localedef) so a later locale-gen keeps it.
TEST_LOCALE=de_DE.UTF-8
if ! grep -qix 'de_DE\.utf-\?8' <<<"$(locale -a 2>/dev/null)"; then
  echo "setup: generating the locale $TEST_LOCALE"
  if [ "$(id -u)" -eq 0 ]; then
    ROOT_CMD=()
  elif command -v sudo >/dev/null 2>&1; then
    ROOT_CMD=(sudo)
  else
    echo "setup: cannot generate $TEST_LOCALE without root; run as root: locale-gen $TEST_LOCALE" >&2
    exit 1
  fi
  "${ROOT_CMD[@]}" sed -i "s/^# *\($TEST_LOCALE UTF-8\)/\1/" /etc/locale.gen
  grep -qx "$TEST_LOCALE UTF-8" /etc/locale.gen ||
    echo "$TEST_LOCALE UTF-8" | "${ROOT_CMD[@]}" tee -a /etc/locale.gen >/dev/null
  "${ROOT_CMD[@]}" locale-gen
else
  echo "setup: locale $TEST_LOCALE present"
fi

# npm packages, pinned by each lock file; reinstalled only when the lock file changed.
while IFS= read -r lock; do
  dir="$(dirname "$lock")"
  stamp="$dir/node_modules/.tsr-lock-sha256"
  want="$(sha256sum "$lock" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    echo "setup: npm packages of ${dir#"$ROOT"/} present"
    continue
  fi
  echo "setup: npm ci in ${dir#"$ROOT"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
done < <(find "$ROOT" -name package-lock.json -not -path '*/node_modules/*' -not -path "$ROOT/build*" | sort)
