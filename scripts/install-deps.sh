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
# Running: pdfinfo (run by Kettrin), the fonts the programs find for the Windows font names, the
# toolkit's own translations (its dialogs speak the session's language), and python3 (the example
# writes its job files with it).
packages+=(
  poppler-utils fontconfig fonts-ipafont-gothic fonts-ipafont-mincho fonts-liberation2 wx3.2-i18n
  python3
)
# Only the tests: the test and benchmark frameworks, the outside judges (qpdf, MuPDF, Ghostscript,
# the JPEG tools, fontTools, poppler's CJK data), the fonts the font tests cut their fixtures from,
# a private X server, a window manager and their tools, the locales of the sessions the windows are
# tried in, the ACL and attribute tools and a file system without ACLs (btrfs) for the access tests,
# clang for the fuzzers, strace.
test_packages=(
  libgtest-dev libbenchmark-dev
  qpdf mupdf-tools ghostscript libjpeg-turbo-progs python3-fonttools poppler-data
  fonts-dejavu-core fonts-urw-base35
  xvfb xauth xdotool openbox locales
  acl attr btrfs-progs
  clang-14 libclang-rt-14-dev strace
)
[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
what="the programs' packages"
[ "$with_tests" -eq 0 ] || what="the programs' and the tests' packages"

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
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: $what are installed (${#packages[@]})"
else
  step "apt-get update" apt-get update
  step "installed ${#missing[@]} packages: ${missing[*]}" \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The tests' sessions: Japanese, and German for a decimal comma.
if [ "$with_tests" -eq 1 ]; then
  for l in ja_JP de_DE; do
    locale -a | grep -qx "$l.utf8" || step "locale $l.UTF-8" localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
fi
