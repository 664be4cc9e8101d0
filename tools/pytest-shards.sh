#!/usr/bin/env bash
# Usage: tools/pytest-shards.sh N command...
# Runs a pytest command as N processes at once, the K-th with --shard K/N and a temporary
# directory of its own, then prints each one's output in turn. Exits with the first
# nonzero status of the shards (pytest's own), or 0.
set -uo pipefail

shards=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for k in $(seq "$shards"); do
  "$@" --shard "$k/$shards" --basetemp "$work/tmp-$k" >"$work/out-$k" 2>&1 &
  pids+=($!)
done
status=0
for k in $(seq "$shards"); do
  wait "${pids[k - 1]}"
  shard_status=$?
  echo "-- shard $k of $shards"
  cat "$work/out-$k"
  if [ "$status" -eq 0 ]; then
    status=$shard_status
  fi
done
exit "$status"
