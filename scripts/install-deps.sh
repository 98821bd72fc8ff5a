#!/usr/bin/env bash
# Installs the Debian packages that building and running the application need; with --test, also
# those that building and running the tests need (./test.sh passes it, ./run.sh does not).
# Idempotent: when everything is present it does nothing (and needs no network).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache mold
  # engine
  libsoundtouch-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsndfile1-dev
  # tags, packages, property lists, XML, HTTP
  libtag1-dev
  libminizip-dev zlib1g-dev
  libplist-dev libexpat1-dev libcurl4-openssl-dev libssl-dev
  libboost-dev
  libavahi-compat-libdnssd-dev libavahi-client-dev
  # the service directory that announces and finds parties and remote headphones on a real
  # network. Its package only enables and starts the daemon where systemd runs; in a container
  # without it the install neither starts nor waits for anything, and the application, finding
  # no daemon, says so on its screens.
  avahi-daemon
  # drawing, window, sound device
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-liberation2
  # the condensed black face of the editions' menus (Noto Sans Condensed Black), and colour
  # emoji that Pango falls back to in titles and playlist names
  fonts-noto-extra fonts-noto-color-emoji
  # the scripts of titles from everywhere, that Pango falls back to character by character:
  # Chinese, Japanese and Korean (Noto CJK), Arabic, Hebrew, Thai, Devanagari and the others
  # (Noto's core faces); Cyrillic and Greek are in DejaVu
  fonts-noto-cjk fonts-noto-core
  libpng-dev libjpeg-dev
  libsdl2-dev
  libasound2-dev
  libfftw3-dev
  # the build's generators of images and built-in sounds (PIL; the sounds encoded by ffmpeg)
  python3 python3-pil ffmpeg
)

TEST_PACKAGES=(
  # the test and benchmark frameworks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # readers and fixture makers
  sox libsox-fmt-all libplist-utils libxml2-utils unzip zip valgrind
  python3-mutagen xvfb xdotool xauth soundstretch espeak-ng
  aubio-tools
  # a real browser posting the desktop-transfer server's upload form (headless)
  chromium
  # the dictionary the texts users read are checked against
  aspell aspell-en
  # the reference path of the upload benchmark (curl into nc)
  netcat-openbsd
)

case "${1:-}" in
  --test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
  "") ;;
  *) echo "usage: install-deps.sh [--test]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
