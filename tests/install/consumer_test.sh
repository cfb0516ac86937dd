#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR CONSUMER_DIR SAMPLES_DIR CXX
set -euo pipefail
build=$1 consumer=$2 samples=$3 cxx=$4
cmake=${CMAKE_COMMAND:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

echo "== consumer through find_package(ZolMp3Info)"
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name 'libzolmp3info.so' | head -n 1)") \
  "$work/cmake-build/consumer" "$samples/tone-mono.mp3"

echo "== consumer through pkg-config zolmp3info"
pcdir=$(dirname "$(find "$prefix" -name zolmp3info.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zolmp3info)
# shellcheck disable=SC2086
"$cxx" -std=c++17 "$consumer/consumer.cpp" -o "$work/pc-consumer" $flags
LD_LIBRARY_PATH=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zolmp3info) \
  "$work/pc-consumer" "$samples/tone-mono.mp3"
