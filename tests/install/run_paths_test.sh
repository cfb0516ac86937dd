#!/usr/bin/env bash
# Fails when a binary's run path has an empty entry, which makes the loader search the current
# directory for its libraries. Usage: run_paths_test.sh BINARY...
set -euo pipefail
status=0
for binary in "$@"; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  if [[ $runpath == :* || $runpath == *: || $runpath == *::* ]]; then
    echo "$binary: run path '$runpath' has an empty entry (the current directory)"
    status=1
  fi
  # The libraries must still be found from the build tree.
  if ldd "$binary" | grep -q 'not found'; then
    echo "$binary: libraries not found:"
    ldd "$binary" | grep 'not found'
    status=1
  fi
done
exit $status
