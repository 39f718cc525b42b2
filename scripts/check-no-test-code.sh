#!/usr/bin/env bash
# Refuses a library or program that carries test code: no function defined by one of the
# testing libraries given after it may be defined in it, and none of its own symbols (those of
# namespace velmora, their local statics and lambdas included) may be named as a test seam: an
# identifier ending in "_for_testing", or holding the word "seam" or "hook" in snake case
# ("set_flush_hook", "unmount_seams", a static "hook"). Type names in camel case are not seams.
set -euo pipefail
shipped=$1
shift

defined_functions() {
  nm --defined-only "$@" | awk '$2 == "T" { print $3 }' | sort -u
}

# The demangled names of the symbols whose outermost name is in namespace velmora.
own_symbols() {
  nm --defined-only "$1" | awk '{ print $3 }' | grep -E '^_Z(GV)?Z?NK?7velmora' | c++filt | sort -u
}

seam_names() {
  awk '{
    count = split($0, words, /[^A-Za-z0-9_]+/)
    for (i = 1; i <= count; i++) {
      if (words[i] ~ /_for_testing$/ || words[i] ~ /(^|_)(seams?|hooks?)(_|$)/) {
        print
        break
      }
    }
  }'
}

refused=0
if (($# > 0)); then
  carried=$(comm -12 <(defined_functions "$shipped") <(defined_functions "$@"))
  if [[ -n $carried ]]; then
    echo "$shipped carries test code:" >&2
    c++filt <<<"$carried" >&2
    refused=1
  fi
fi
seams=$(own_symbols "$shipped" | seam_names)
if [[ -n $seams ]]; then
  echo "$shipped carries test code, named as test seams:" >&2
  echo "$seams" >&2
  refused=1
fi
exit "$refused"
