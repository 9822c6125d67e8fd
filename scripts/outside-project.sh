#!/usr/bin/env bash
# A program of another CMake project builds the PDF library from this checkout with
# add_subdirectory, from its own tree: a tiny project made in a fresh folder compiles the stamping
# example against the library's targets, and its output is judged by qpdf and pdftotext. It is
# built twice: plainly (Release), and with SV_SANITIZE=ON, whose sanitizer runtimes must reach the
# parent's program through the library's targets alone.
#   scripts/outside-project.sh        (SV_JOBS: parallel compile jobs, default every core)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
jobs=${SV_JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/sv-outside.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cp examples/StampExample.cpp "$work/src/main.cpp"
# The parent adds nothing for the sanitizers: no flags of its own, only the library's target.
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(OutsideUser LANGUAGES C CXX)
set(CMAKE_CXX_STANDARD 20)
set(SV_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(SV_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(SV_BUILD_GUI OFF CACHE BOOL "" FORCE)
add_subdirectory("$checkout" sorvane)
add_executable(outside-stamp main.cpp)
target_link_libraries(outside-stamp PRIVATE pdfdocument)
CMAKE

# Builds the parent with the given cache settings and judges its program's output.
build_and_run() {
  local name=$1
  shift
  local build="$work/build-$name" log="$work/build-$name.log"
  if ! { cmake -S "$work/src" -B "$build" "$@" &&
    cmake --build "$build" -j"$jobs" --target outside-stamp; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "outside project ($name): the build failed" >&2
    return 1
  fi
  # Fontconfig keeps its configuration for the life of the process (not a leak of ours).
  LSAN_OPTIONS="print_suppressions=0:suppressions=$checkout/tests/examples/lsan-fontconfig.supp" \
    "$build/outside-stamp" examples/plain.pdf "$work/out-$name.pdf"
  qpdf --check "$work/out-$name.pdf" >/dev/null
  pdftotext "$work/out-$name.pdf" - | grep -q "社外秘"
  echo "outside project ($name): built with add_subdirectory; its program's output passes qpdf --check"
}

build_and_run release -DCMAKE_BUILD_TYPE=Release
build_and_run sanitized -DCMAKE_BUILD_TYPE=Debug -DSV_SANITIZE=ON
