#!/usr/bin/env bash
# Refuses a library or program that carries test code. Given the testing libraries after it:
# - no function they define may be defined in it;
# - none of its cells may be reached by them. A cell is an object of namespace velmora that the
#   code can change (in .data, .bss or thread-local storage), a function's local static
#   included; a testing library reaches it when it names the cell, or the function that holds
#   it as a local static (such a function hands the cell out), whether it calls that name or
#   defines it too (an inline function of a header). Tests give what they control to the objects
#   they build instead.
# And none of its own symbols (those of namespace velmora, their local statics and lambdas
# included) may be named as a test seam: an identifier ending in "_for_testing", or holding the
# word "seam" or "hook" in snake case ("set_flush_hook", "unmount_seams", a static "hook"). Type
# names in camel case are not seams.
#
# Usage: check-no-test-code.sh [--shared-cell NAME]... SHIPPED [TESTING-LIBRARY]...
# A shared cell, named whole as c++filt writes it, is state of the shipped code that its
# testing libraries may reach: the state of a stand-in for a system service, which the stand-in's
# test controls work on as a system's own would.
set -euo pipefail
shared_cells=()
while [[ ${1-} == --shared-cell ]]; do
  shared_cells+=("$2")
  shift 2
done
shipped=$1
shift

defined_functions() {
  nm --defined-only "$@" | awk '$2 == "T" { print $3 }' | sort -u
}

# The demangled names of the symbols whose outermost name is in namespace velmora.
own_symbols() {
  nm --defined-only "$1" | awk '{ print $3 }' | grep -E '^_Z(GV)?Z?N?K?7velmora' | c++filt | sort -u
}

# The demangled names of the cells: objects in a writable section (relocated read-only data
# excepted), their guard variables left out.
cells() {
  objdump -t "$1" | awk -F'\t' 'NF >= 2 {
    fields = split($1, head, " ")
    section = head[fields]
    if (section !~ /^\.(data|bss|tdata|tbss)($|\.)/ || section ~ /^\.data\.rel\.ro/) next
    words = split($2, tail, " ")
    print tail[words]
  }' | grep -E '^_ZZ*NK?7velmora' | c++filt | sort -u
}

# Every name the libraries refer to or define, demangled.
named_by() {
  nm "$@" | awk 'NF >= 2 { print $NF }' | sort -u | c++filt
}

# The cells on standard input that a name in `names` reaches: the cell's own name, or, for a
# local static ("function()::name"), the name of its function.
reached_cells() {
  awk 'NR == FNR { named[$0] = 1; next }
    {
      holder = $0
      sub(/::[^:]*$/, "", holder)
      if (($0 in named) || (holder in named)) print
    }' "$1" -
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
  written=$(cells "$shipped" | reached_cells <(named_by "$@") |
    grep -vxF -f <(printf '%s\n' "${shared_cells[@]}") || true)
  if [[ -n $written ]]; then
    echo "$shipped carries test code, cells the testing libraries reach:" >&2
    echo "$written" >&2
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
