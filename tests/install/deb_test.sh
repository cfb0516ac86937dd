#!/usr/bin/env bash
# deb_test.sh SOURCE_DIR CONSUMER_DIR SAMPLE CC CXX
# Builds the Debian packages (scripts/build-debs, a Release build in build/deb that later runs
# reuse), checks them with lintian (no error) and readelf (no run path), installs them, builds
# and runs the consumers against the installed files, the installed tool and the Python module,
# then purges them. The machine's package list must be the same after as before. Needs root
# (exit 77, skipped, otherwise), and skips when the packages were installed before it ran.
set -euo pipefail
source_dir=$1 consumer=$2 sample=$3 cc=$4 cxx=$5
here=$(cd "$(dirname "$0")" && pwd)
packages=(libzolmp3info1 libzolmp3info-dev zolmp3info python3-zolmp3info)
skip=77
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing Debian packages needs root (run ./test as root, as CI does)"
  exit $skip
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed$'; then
    echo "skipped: $package is installed on this machine already; this test would replace it"
    exit $skip
  fi
done

"$source_dir/scripts/build-debs" "${ZOLMP3INFO_DEB_JOBS:-4}" >/dev/null
debs=("$source_dir"/build/deb/packages/*.deb)
status=0
work=$(mktemp -d)
list_packages() { dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
list_packages >"$work/before"
apt=(apt-get -qq -y -o DPkg::Lock::Timeout=300)
cleanup() {
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; status=1; }
  list_packages >"$work/after"
  if ! diff -u "$work/before" "$work/after"; then
    echo "the machine's packages differ after the purge (above)"
    status=1
  fi
  for file in "${installed_files[@]}"; do
    if [[ -e $file && ! -d $file ]]; then
      echo "$file: still there after the purge"
      status=1
    fi
  done
  rm -rf "$work"
  exit $status
}
installed_files=()
trap cleanup EXIT

echo "== packages"
for deb in "${debs[@]}"; do
  echo "  $(basename "$deb"): $(stat -c %s "$deb") bytes," \
    "installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "    Depends: $(dpkg-deb -f "$deb" Depends)"
done
echo "== lintian (errors fail the test)"
lintian_status=0
lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/  /' || true
if [[ $lintian_status -ne 0 ]]; then
  echo "  lintian reports errors (exit status $lintian_status)"
  status=1
fi

echo "== install"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install --no-install-recommends "${debs[@]}" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
mapfile -t installed_files < <(dpkg -L "${packages[@]}" | sort -u)
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
elf_files=0
for file in "${installed_files[@]}"; do
  [[ -f $file && ! -L $file ]] && head -c 4 "$file" | grep -q $'\x7fELF' || continue
  elf_files=$((elf_files + 1))
  if readelf -d "$file" | grep -Eq 'RUNPATH|RPATH'; then
    echo "$file: has a run path: $(readelf -d "$file" | grep -E 'RUNPATH|RPATH')"
    status=1
  fi
  # The loader finds the packaged libraries, not copies installed elsewhere (/usr/local).
  while read -r name _ path _; do
    if [[ $(dirname "$(realpath -m "$path")") != "$(realpath "$libdir")" ]]; then
      echo "$file: the loader takes $name from $path, not from $libdir"
      status=1
    fi
  done < <(ldd "$file" | grep -E 'libzol(mp3info|_id3tag)\.so')
done
echo "  no run path in the $elf_files ELF files installed; their libraries found in $libdir"

echo "== consumers of the installed files"
# The system's prefix ahead of /usr/local, where a build of this tree may be installed too.
unset LD_LIBRARY_PATH
export CMAKE_PREFIX_PATH=/usr PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir -p "$work/consumers"
"$here/consumers.sh" "$consumer" /usr/include/zolmp3info "$sample" "$cc" "$cxx" \
  "$work/consumers" || status=1

echo "== the installed tool"
version=$(dpkg-deb -f "${debs[0]}" Version)
if ! out=$(/usr/bin/zolmp3info --version 2>&1) || [[ $out != "zolmp3info ${version%-*}" ]]; then
  echo "  /usr/bin/zolmp3info --version: '$out', the package is $version"
  status=1
fi
if out=$(/usr/bin/zolmp3info --json --engine stream "$sample" 2>&1) &&
  [[ $out == *'"sample_rate":44100'* && $out == *'"problems":[]'* ]]; then
  echo "  $out"
else
  echo "  /usr/bin/zolmp3info --json --engine stream $sample: $out"
  status=1
fi

echo "== the installed Python module"
# Debian's python, outside the source tree, finds the package in its dist-packages alone.
if out=$(cd / && env -u PYTHONPATH /usr/bin/python3 -I -c '
import json, subprocess, sys, zolmp3info
record = zolmp3info.read_record(sys.argv[1])
line = subprocess.run(["/usr/bin/zolmp3info", "--json", sys.argv[1]], check=True,
                      stdout=subprocess.PIPE).stdout
assert record == json.loads(line), (record, line)
assert zolmp3info.Mp3Stream(sys.argv[1]).problems == []
print(zolmp3info.__file__, record["sample_rate"])' "$sample" 2>&1) &&
  [[ $out == /usr/lib/python3/dist-packages/zolmp3info/__init__.py' 44100' ]]; then
  echo "  $out"
else
  echo "  import zolmp3info from the package: $out"
  status=1
fi
