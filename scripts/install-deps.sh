#!/usr/bin/env bash
# Installs, as root on Debian 12, what building and running the programs needs; with --tests,
# also what only the tests need (the test framework, the outside judges, Xvfb, clang for the
# fuzzers). The package manager's output goes to a log: one line is shown per step, and the whole
# log when a step fails.
#   scripts/install-deps.sh [--tests]
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
with_tests=0
case "${1:-}" in
  --tests) with_tests=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

# Building: the compiler, CMake and the libraries the programs link.
packages=(
  build-essential cmake pkg-config
  zlib1g-dev libjpeg62-turbo-dev libfreetype-dev libfontconfig-dev libwxgtk3.2-dev libqpdf-dev
)
# Running: pdfinfo (run by Kettrin), the fonts the programs find for the Windows font names, and
# python3 (the example writes its job files with it).
packages+=(
  poppler-utils fontconfig fonts-ipafont-gothic fonts-ipafont-mincho fonts-liberation2 python3
)
# Only the tests: the test and benchmark frameworks, the outside judges (qpdf, MuPDF, Ghostscript,
# the JPEG tools, fontTools, poppler's CJK data), the fonts the font tests cut their fixtures from,
# a private X server and its tools, clang for the fuzzers, strace.
test_packages=(
  libgtest-dev libbenchmark-dev
  qpdf mupdf-tools ghostscript libjpeg-turbo-progs python3-fonttools poppler-data
  fonts-dejavu-core fonts-urw-base35
  xvfb xauth xdotool clang-14 libclang-rt-14-dev strace
)
[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
what="the programs' packages"
[ "$with_tests" -eq 0 ] || what="the programs' and the tests' packages"
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: $what are installed (${#packages[@]})"
  exit 0
fi

log=$(mktemp "${TMPDIR:-/tmp}/sv-install-deps.XXXXXX")
trap 'rm -f "$log"' EXIT
# One line for a step of the package manager; its whole output when it fails.
step() {
  local title=$1
  shift
  local start=$SECONDS
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: $title FAILED (the output above)" >&2
    exit 1
  fi
  echo "install-deps: $title ($((SECONDS - start)) s)"
}
step "apt-get update" apt-get update
step "installed ${#missing[@]} packages: ${missing[*]}" \
  apt-get install -y --no-install-recommends "${missing[@]}"
