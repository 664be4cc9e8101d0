#!/usr/bin/env bash
# Builds a sysroot in which qemu-aarch64 runs Debian's arm64 Python 3.11 with NumPy and
# pytest from PyPI: Debian's arm64 packages are unpacked with dpkg -x (nothing is installed
# on the host), the wheels are unpacked onto the interpreter's site path.
# Usage: aarch64-python-sysroot.sh SYSROOT HOST_PYTHON [PIP_REQUIREMENT...]
set -euo pipefail

sysroot=$1
host_python=$2
shift 2
# Wait for the package manager's lock; the downloads land where the _apt user may not write.
apt_options=(-o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root)

# The interpreter, its standard library and headers, and the libraries they load.
packages=(
  python3.11-minimal libpython3.11-minimal libpython3.11-stdlib libpython3.11-dev
  libc6 libgcc-s1 libstdc++6 zlib1g libexpat1 libssl3 libffi8 libbz2-1.0 liblzma5
  libcrypt1 libuuid1 libsqlite3-0 libncursesw6 libtinfo6 libreadline8
  libnsl2 libtirpc3 libdb5.3 libgssapi-krb5-2 libkrb5-3 libk5crypto3 libkrb5support0
  libcom-err2 libkeyutils1
)

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
# apt-get update gives up at once when another update holds the package lists' lock.
attempt=0
until apt-cache show python3.11-minimal:arm64 >/dev/null 2>&1; do
  attempt=$((attempt + 1))
  [ "$attempt" -gt 60 ] && { echo "the arm64 package lists could not be fetched"; exit 1; }
  apt-get "${apt_options[@]}" update -qq || sleep 10
done

debs="$sysroot.debs"
rm -rf "$sysroot" "$debs"
mkdir -p "$sysroot" "$debs"
(cd "$debs" && apt-get "${apt_options[@]}" download -qq "${packages[@]/%/:arm64}")
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$sysroot"
done
rm -rf "$debs"

# Debian's interpreter searches /usr/local/lib/python3.11/dist-packages; qemu -L maps it
# into the sysroot.
site="$sysroot/usr/local/lib/python3.11/dist-packages"
mkdir -p "$site"
"$host_python" -m pip install -q --target "$site" --python-version 3.11 --implementation cp \
  --platform manylinux2014_aarch64 --platform manylinux_2_28_aarch64 --only-binary=:all: "$@"
