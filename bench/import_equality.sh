#!/usr/bin/env bash
# The C++ importer against the retired Python converter (taken from git history), on generated
# checkpoints of all three flavours: every file must be byte for byte the same. Prints the time
# and peak memory of both for each checkpoint.
#
#   bench/import_equality.sh [tiny|full] [BUILD_DIR]
#
# full writes ~2.5 GB per checkpoint (one at a time) into a scratch folder under /tmp.
set -euo pipefail
size=${1:-tiny}
repo=$(cd "$(dirname "$0")/.." && pwd)
cli=$(realpath "${2:-$repo/build}")/src/cli/lirra-cli
scratch=$(mktemp -d /tmp/lirra-import-equality-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The last version of the Python converter, with gguf-py from the pinned bundle.
last=$(git -C "$repo" log -1 --format=%H --diff-filter=D -- tools/convert_nemo.py)
mkdir -p "$scratch/tools"
if [ -n "$last" ]; then
  git -C "$repo" show "$last^:tools/convert_nemo.py" > "$scratch/tools/convert_nemo.py"
else
  cp "$repo/tools/convert_nemo.py" "$scratch/tools/convert_nemo.py"
fi
export LIRRA_GGML_ROOT=${LIRRA_GGML_ROOT:-$("$repo/scripts/fetch-ggml" | tail -1)}

peak() { grep -E "Elapsed|Maximum resident" "$1" | sed 's/^\s*/    /'; }
status=0
for case in "tdt-v2 parakeetV2 q8_0,q4_0" "tdt-v3 parakeetV3 q8_0,q4_0" "unified unified q8_0,f16"; do
  set -- $case
  nemo=$scratch/$1.nemo
  /usr/bin/python3 "$repo/tools/generate_checkpoint.py" "$nemo" --flavour "$1" --size "$size" --seed 7 >/dev/null
  /usr/bin/time -v /usr/bin/python3 "$scratch/tools/convert_nemo.py" "$nemo" "$scratch/py" --flavour "$1" \
    --encoder-precision "$3" >/dev/null 2>"$scratch/py.time"
  /usr/bin/time -v "$cli" models import "$nemo" --model "$2" --output "$scratch/cpp" --encoder-precision "$3" \
    >/dev/null 2>"$scratch/cpp.time"
  echo "$1 ($size): $(du -sh "$nemo" | cut -f1) checkpoint"
  echo "  Python converter:"; peak "$scratch/py.time"
  echo "  lirra-cli models import:"; peak "$scratch/cpp.time"
  for file in "$scratch"/py/*; do
    if cmp -s "$file" "$scratch/cpp/$(basename "$file")"; then
      echo "  same   $(basename "$file")"
    else
      echo "  DIFFER $(basename "$file")"; status=1
    fi
  done
  [ "$(ls "$scratch/py" | wc -l)" = "$(ls "$scratch/cpp" | wc -l)" ] || { echo "  the file lists differ"; status=1; }
  rm -rf "$nemo" "$scratch/py" "$scratch/cpp"
done
exit $status
