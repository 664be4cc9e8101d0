#!/usr/bin/env bash
# Installs the Debian packages among the arguments that are not installed yet, waiting for
# the package manager's lock rather than giving up when another install holds it.
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing Debian packages: ${missing[*]}"
lock=(-o DPkg::Lock::Timeout=600)
# apt-get update gives up at once when another update holds the package lists' lock.
for attempt in $(seq 60); do
  apt-get "${lock[@]}" update -qq && break
  [ "$attempt" -eq 60 ] && exit 1
  echo "apt-get update failed; trying again in 10 s"
  sleep 10
done
DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq "${missing[@]}"
