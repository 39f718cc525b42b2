#!/usr/bin/env bash
# Refuses a library or program that carries test code: no function defined by one of the
# testing libraries given after it may be defined in it.
set -euo pipefail
shipped=$1
shift

defined_functions() {
  nm --defined-only "$@" | awk '$2 == "T" { print $3 }' | sort -u
}

carried=$(comm -12 <(defined_functions "$shipped") <(defined_functions "$@"))
if [[ -n $carried ]]; then
  echo "$shipped carries test code:" >&2
  c++filt <<<"$carried" >&2
  exit 1
fi
