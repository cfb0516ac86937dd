#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR CONSUMER_DIR SAMPLE CC CXX
# Installs the build into a temporary prefix and builds and runs its consumers there
# (consumers.sh), through the CMake package and through pkg-config.
set -euo pipefail
build=$1 consumer=$2 sample=$3 cc=$4 cxx=$5
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE_COMMAND:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

pcdir=$(dirname "$(find "$prefix" -name zolmp3info.pc | head -n 1)")
export CMAKE_PREFIX_PATH=$prefix PKG_CONFIG_PATH=$pcdir
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zolmp3info)
export LD_LIBRARY_PATH
"$here/consumers.sh" "$consumer" "$(pkg-config --variable=includedir zolmp3info)/zolmp3info" \
  "$sample" "$cc" "$cxx" "$work"
