#!/bin/bash
# The class library exports its classes under their short names: no exported symbol names a
# long class name.
#   usage: short_names.sh LIBRARY
set -euo pipefail
long='FjoError|FjoItem|FjoBinary|FjoString|FjoCache|FjoMessageTracker|FjoMessage|FjoGetMessageOptions3?|FjoHeader|FjoDeadLetterHeader|FjoReferenceHeader|FjoWorkHeader|FjoTELKBridgeHeader|FjoYORBridgeHeader|FjoTrigger'
symbols=$(nm -DC --defined-only "$1")
echo "$symbols" | grep -q 'FjoMsg::write' || { echo "no FjoMsg export"; exit 1; }
if echo "$symbols" | grep -Ew "($long)"; then
  echo "long class names exported"
  exit 1
fi
