#!/usr/bin/env bash
# doxygen.sh DOXYGEN DOC_DIR: runs Doxygen on DOC_DIR/Doxyfile and prints its warnings (each an
# undocumented public name or a broken comment) when there are any, which fail it.
set -euo pipefail
doxygen=$1 dir=$2
rm -rf "$dir/html" "$dir/warnings.log"
if ! "$doxygen" "$dir/Doxyfile" || [[ -s $dir/warnings.log ]]; then
  echo "API documentation: Doxygen's warnings (public names without documentation and others):"
  cat "$dir/warnings.log"
  exit 1
fi
echo "API documentation in $dir/html/index.html"
