#!/bin/sh
# Lirra's encoder against ONNX Runtime int8 and PyTorch float32 on the same weights (compare.py).
# Installs what the comparison alone needs, if missing: python3-onnx (apt) and a pinned
# onnxruntime-node (npm, its install scripts skipped: they only fetch GPU libraries) in a cache
# folder outside the checkout.
#   bench/onnx/compare.sh CHECKPOINT.nemo ENCODER.gguf [--rounds 3] [--runs 5] [--bench PATH]
set -eu

ORT_VERSION=1.30.0
here=$(dirname "$(readlink -f "$0")")

if ! /usr/bin/python3 -c 'import onnx' 2>/dev/null; then
    echo "# installing python3-onnx" >&2
    if [ "$(id -u)" -eq 0 ]; then apt-get install -y python3-onnx >&2; else sudo apt-get install -y python3-onnx >&2; fi
fi

package="${XDG_CACHE_HOME:-$HOME/.cache}/lirra/onnxruntime-node-$ORT_VERSION"
if [ ! -f "$package/node_modules/onnxruntime-node/package.json" ]; then
    echo "# installing onnxruntime-node $ORT_VERSION into $package" >&2
    mkdir -p "$package"
    [ -f "$package/package.json" ] || echo '{ "private": true }' > "$package/package.json"
    (cd "$package" && npm install --ignore-scripts --no-audit --no-fund "onnxruntime-node@$ORT_VERSION" >&2)
fi

exec /usr/bin/python3 "$here/compare.py" --ort-package "$package/node_modules/onnxruntime-node" "$@"
