#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need.
# Idempotent: when everything is present it does nothing (and needs no network).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # engine
  libsoundtouch-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsndfile1-dev
  # tags, packages, property lists, XML, HTTP
  libid3-3.8.3-dev libtag1-dev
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
  libpng-dev libjpeg-dev
  libsdl2-dev
  libasound2-dev
  libfftw3-dev
  # test-only readers and fixture makers
  sox libsox-fmt-all ffmpeg libplist-utils libxml2-utils unzip zip valgrind
  python3 python3-mutagen python3-pil xvfb xdotool xauth soundstretch espeak-ng
  aubio-tools
  # a real browser posting the desktop-transfer server's upload form (headless)
  chromium
  # the reference path of the upload benchmark (curl into nc)
  netcat-openbsd
)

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
