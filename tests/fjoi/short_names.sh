#!/bin/bash
# The class library exports its classes under their short names: no exported symbol names a
# long class name, and it does export the one named.
#   usage: short_names.sh LIBRARY EXPECTED_EXPORT
set -euo pipefail
long='FjoError|FjoItem|FjoBinary|FjoString|FjoCache|FjoMessageTracker|FjoMessage|FjoGetMessageOptions3?|FjoHeader|FjoDeadLetterHeader|FjoReferenceHeader|FjoWorkHeader|FjoTELKBridgeHeader|FjoYORBridgeHeader|FjoTrigger|FjoObject|FjoQueueManager|FjoQueue|FjoDistributionList|FjoPutMessageOptions|FjoNamelist|FjoProcess'
symbols=$(nm -DC --defined-only "$1")
echo "$symbols" | grep -qF "$2" || { echo "no $2 export"; exit 1; }
if echo "$symbols" | grep -Ew "($long)"; then
  echo "long class names exported"
  exit 1
fi
