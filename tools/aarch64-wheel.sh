#!/usr/bin/env bash
# Makes the aarch64 wheel from the host's wheel and the module of a cross build: the
# package, stubs and metadata of the host's wheel, its module replaced by the cross-built
# one, and its platform tag by linux_aarch64 (auditwheel then tags it manylinux).
# Usage: aarch64-wheel.sh HOST_PYTHON HOST_WHEEL CROSS_BUILD_DIR OUT_DIR
set -euo pipefail

host_python=$1
host_wheel=$2
cross_build=$3
out=$4

rm -rf "$out"
mkdir -p "$out/tree"
"$host_python" -m wheel unpack -d "$out/tree" "$host_wheel"
root=$(echo "$out"/tree/tarnwell-*)
rm "$root"/_tarnwell.*.so
cmake --install "$cross_build" --prefix "$root" >/dev/null
sed -i -E 's/^(Tag: .*)-linux_x86_64$/\1-linux_aarch64/' "$root"/tarnwell-*.dist-info/WHEEL
grep -q '^Tag: .*-linux_aarch64$' "$root"/tarnwell-*.dist-info/WHEEL
"$host_python" -m wheel pack -d "$out" "$root" >/dev/null
rm -rf "$out/tree"
