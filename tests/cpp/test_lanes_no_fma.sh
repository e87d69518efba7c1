#!/bin/sh
# Fails when a static library of the model holds a fused multiply-add or
# multiply-subtract instruction: exact results must round every product and
# sum apart (-ffp-contract=off), and no flag or optimisation may bring the
# contraction back. SLEEF's own code, in its shared library, is not ours.
#
#   test_lanes_no_fma.sh OBJDUMP LIBRARY...
objdump=$1
shift
status=0
for library in "$@"; do
  found=$("$objdump" -d --no-show-raw-insn "$library" | grep -E -c 'vfn?m(add|sub)[0-9]*[ps][ds]' || true)
  if [ "$found" != 0 ]; then
    echo "$library: $found fused multiply-add instructions" >&2
    "$objdump" -d -C --no-show-raw-insn "$library" | grep -E -B30 'vfn?m(add|sub)[0-9]*[ps][ds]' | grep '>:$' | sort -u >&2
    status=1
  fi
done
exit $status
