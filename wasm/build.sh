#!/usr/bin/env bash
# Builds the speech detector: wasm/out/ear.wasm, and web/src/lib/ear_bytes.js carrying it as base64.
# Also wasm/out/ear-1024.wasm, a build with the shorter history for the page tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/out
mkdir -p "$out"
flags=(--target=wasm32 -O2 -nostdlib -ffreestanding -fno-exceptions -fno-rtti -std=c++20
  -Wall -Wextra -Werror
  -Wl,--no-entry -Wl,--initial-memory=1114112 -Wl,--max-memory=1114112 -Wl,--strip-all)
clang-14 "${flags[@]}" -o "$out/ear.wasm" "$here/ear.cpp"
clang-14 "${flags[@]}" -DEAR_HISTORY=1024 -o "$out/ear-1024.wasm" "$here/ear.cpp"
{
  echo '// Made by wasm/build.sh from wasm/ear.cpp: the speech detector module as base64.'
  printf "export const EAR_WASM = '%s';\n" "$(base64 -w0 "$out/ear.wasm")"
} > "$here/../web/src/lib/ear_bytes.js"
