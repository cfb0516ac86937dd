#!/usr/bin/env bash
# consumers.sh CONSUMER_DIR INCLUDE_DIR SAMPLE CC CXX WORK_DIR
# Builds the consumers in CONSUMER_DIR against an installed ZolMp3Info, once through
# find_package(ZolMp3Info) and once through pkg-config, and runs each on SAMPLE. Every header
# installed in INCLUDE_DIR needs a consumer of its own (headers/NAME.c or .cpp) that includes it
# alone. The caller sets CMAKE_PREFIX_PATH, PKG_CONFIG_PATH and LD_LIBRARY_PATH for a prefix
# outside the system's paths.
set -euo pipefail
consumer=$1 includes=$2 sample=$3 cc=$4 cxx=$5 work=$6
cmake=${CMAKE_COMMAND:-cmake}
status=0

shopt -s nullglob
installed=("$includes"/*.h)
if [[ ${#installed[@]} -eq 0 ]]; then
  echo "no headers installed in $includes"
  exit 1
fi
for header in "${installed[@]}"; do
  stem=$(basename "$header" .h)
  if [[ ! -f $consumer/headers/$stem.c && ! -f $consumer/headers/$stem.cpp ]]; then
    echo "$header: installed, but no consumer includes it alone ($consumer/headers/$stem.c or .cpp)"
    status=1
  fi
done

run() {  # run LABEL PROGRAM
  local label=$1 program=$2 out
  if out=$("$program" "$sample" 2>&1); then
    echo "  $label: $out"
  else
    echo "  $label: FAILED (exit status $?) on $sample: $out"
    status=1
  fi
  [[ $label != *zolmp3info_version* ]] || check_version "$label" "$out"
}
check_version() {  # the macros against the version the package declares
  local want
  want=$(pkg-config --modversion zolmp3info)
  if [[ $2 != "zolmp3info_version.h: $want $want" ]]; then
    echo "  $1: version macros say '$2', zolmp3info.pc says $want"
    status=1
  fi
}

echo "== consumers through find_package(ZolMp3Info)"
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake-configure.log" 2>&1 ||
  { cat "$work/cmake-configure.log"; exit 1; }
"$cmake" --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; exit 1; }
run consumer "$work/cmake-build/consumer"
for source in "$consumer"/headers/*.c "$consumer"/headers/*.cpp; do
  stem=$(basename "${source%.*}")
  run "header_$stem" "$work/cmake-build/header_$stem"
done

echo "== consumers through pkg-config zolmp3info"
read -r -a cflags <<<"$(pkg-config --cflags zolmp3info)"
read -r -a libs <<<"$(pkg-config --libs zolmp3info)"
mkdir -p "$work/pc-build"
for source in "$consumer"/consumer.cpp "$consumer"/headers/*.c "$consumer"/headers/*.cpp; do
  stem=$(basename "${source%.*}")
  case $source in
    *.c) compile=("$cc" -std=c11) ;;
    *) compile=("$cxx" -std=c++17) ;;
  esac
  if ! "${compile[@]}" "${cflags[@]}" "$source" -o "$work/pc-build/$stem" "${libs[@]}" \
    >"$work/pc-build/$stem.log" 2>&1; then
    echo "  $stem: does not build through pkg-config (${libs[*]}):"
    sed 's/^/    /' "$work/pc-build/$stem.log"
    status=1
    continue
  fi
  run "$stem" "$work/pc-build/$stem"
done
exit $status
