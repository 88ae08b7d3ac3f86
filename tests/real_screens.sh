#!/usr/bin/env bash
# Screens of the real program for the README: vqx-tool started from the command line with a sample
# table file, against the device simulator, in its own style, at its default size and at
# 1024 x 700, each saved by the tool itself (--screenshot) once it has greeted the device. Also
# checks that the file named on the command line was opened: the settings file the tool writes
# when it closes remembers it. The screens go to $VQX_SCREENS_DIR (default BUILD_DIR/screens).
#   tests/real_screens.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
out=${VQX_SCREENS_DIR:-$build/screens}
# A portable program folder of its own, so a developer's settings beside build/vqx-tool stay.
demo="$build/demo"
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; wait 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$demo"
mkdir -p "$demo/Dat" "$out"
cp "$build/vqx-tool" "$demo/"
cp "$src/docs/samples/living-room.Csv" "$src/docs/samples/living-room.VQX" "$demo/Dat/"
"$build/vqx-sim" --link "$demo/vqx-sim.tty" --model V-QX-HV55 >"$demo/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$demo/vqx-sim.tty" ] && break; sleep 0.1; done
[ -e "$demo/vqx-sim.tty" ] || fail "the device simulator did not start"
"$build/vqx-sim" --set-port "$demo/vqx-tool.ini" "$demo/vqx-sim.tty"

# The width and height a PNG file states in its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

for shot in main-window:default main-window-1024x700:1024x700; do
    name=${shot%%:*}
    size=${shot#*:}
    args=(--screenshot "$out/$name.png")
    [ "$size" = default ] || args+=(--size "$size")
    rm -f "$out/$name.png"
    QT_QPA_PLATFORM="offscreen:configfile=$src/tests/data/screens/wide.json" timeout 60 "$demo/vqx-tool" "${args[@]}" "$demo/Dat/living-room.Csv" \
        >"$demo/$name.log" 2>&1 || { cat "$demo/$name.log" >&2; fail "vqx-tool $size did not end well"; }
    [ -s "$out/$name.png" ] || fail "no $name.png"
    got=$(png_size "$out/$name.png")
    if [ "$size" != default ] && [ "$got" != "$size" ]; then
        fail "$name.png is $got, not $size"
    fi
    echo "$out/$name.png $got"
done
grep -q "^CsvFile_=.*living-room\.Csv" "$demo/vqx-tool.ini" ||
    fail "the table file named on the command line was not opened: $(grep CsvFile_ "$demo/vqx-tool.ini" || true)"
