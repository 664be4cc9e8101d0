#!/usr/bin/env bash
# Usage: tools/suite-clock.sh DIR start KEY HEADING
#        tools/suite-clock.sh DIR stop KEY
#        tools/suite-clock.sh DIR summary
# Times the suites of `make test`. `start` prints a suite's heading with the time it starts
# and keeps both under KEY (the make target, which runs its suites one after another);
# `stop` prints how long the suite under KEY ran and adds it to the list that `summary`
# prints, in the order the suites ended. `summary` also empties the list for the next run.
set -euo pipefail

dir=$1
verb=$2
mkdir -p "$dir"

minutes() {
  local seconds=$1
  printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}

case "$verb" in
  start)
    key=$3
    heading=$4
    printf '%s\n%s\n' "$(date +%s)" "$heading" >"$dir/$key"
    printf '\n== %s (from %s)\n' "$heading" "$(date +%T)"
    ;;
  stop)
    key=$3
    { read -r started; read -r heading; } <"$dir/$key"
    took=$(minutes $(($(date +%s) - started)))
    printf -- '-- took %s\n' "$took"
    printf '%s  %s\n' "$took" "$heading" >>"$dir/times"
    ;;
  summary)
    printf '\n== suite times, each from its heading to its end (the builds they share are not in them)\n'
    if [ -e "$dir/times" ]; then
      cat "$dir/times"
      rm "$dir/times"
    fi
    ;;
  *)
    echo "suite-clock: unknown verb $verb" >&2
    exit 2
    ;;
esac
