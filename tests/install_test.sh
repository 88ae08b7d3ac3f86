#!/usr/bin/env bash
# The Debian package in a throw-away root: CPack builds it, dpkg -x unpacks it, and the installed
# vqx-tool starts offscreen from there against the installed device simulator. The tool must greet
# the device ("Ver" on the simulator's side), keep its settings in the XDG config folder and its own
# folders in the XDG data folder, play sounds from the installed share folder, and write nothing
# beside its executable. Run as root, the programs run as the user nobody, since root may write
# into any folder and would rightly use the executable's folder.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

work=$(mktemp -d)
sim_pid=
tool_pid=
cleanup() {
    [ -n "$tool_pid" ] && kill -KILL "$tool_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 40 "$log"; } >&2
    done
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# --- the package ---
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack could not build the package"
deb=$(ls "$work"/package/vqx-tool_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no vqx-tool_*.deb in the CPack output"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in fonts-ipafont-gothic libqt6core6 libqt6gui6 libqt6widgets6 libqt6multimedia6; do
    grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$script" ] || fail "the package has a $script script; it must change nothing at installation"
done

root="$work/root"
dpkg -x "$deb" "$root"
for file in usr/bin/vqx-tool usr/bin/vqx-tool-plnw usr/bin/vqx-sim \
    usr/share/vqx-tool/Sounds/snd_action.wav usr/share/vqx-tool/Sounds/snd_chord.wav \
    usr/share/vqx-tool/Sounds/snd_chimes.wav usr/share/vqx-tool/Sounds/snd_notify.wav \
    usr/share/vqx-tool/Sounds/snd_chimesW10.wav \
    usr/share/applications/vqx-tool.desktop usr/share/applications/vqx-tool-plnw.desktop \
    usr/share/metainfo/io.github.vqxtool.VqxTool.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/vqx-tool.svg usr/share/icons/hicolor/48x48/apps/vqx-tool.png \
    usr/share/icons/hicolor/256x256/apps/vqx-tool.png; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
    fail "the installed metadata and desktop entries do not validate together"
if [ -e "$build/vqx-cli" ]; then
    [ -e "$root/usr/bin/vqx-cli" ] || fail "the package lacks /usr/bin/vqx-cli"
fi

# --- the user: a home with XDG folders; as root, the user nobody ---
home="$work/home"
mkdir -p "$home"
chmod 0755 "$work"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 "$home"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# An installed program's folder is not the user's to write.
chmod a-w "$root/usr/bin"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen
"${as_user[@]}" mkdir -m 0700 "$XDG_RUNTIME_DIR"

# --- the simulator on a pseudo-terminal, and the settings file naming it ---
port="$home/vqx-dev"
"${as_user[@]}" "$root/usr/bin/vqx-sim" --link "$port" --verbose >"$work/sim.log" 2>"$work/sim-errors.log" &
sim_pid=$!
wait_for 30 test -e "$port" || fail "the simulator did not start"
ini="$XDG_CONFIG_HOME/vqx-tool/vqx-tool.ini"
"${as_user[@]}" mkdir -p "$(dirname "$ini")"
"${as_user[@]}" "$root/usr/bin/vqx-sim" --set-port "$ini" "$port" >/dev/null || fail "could not write $ini"

# --- the installed tool: start, greet, stop on SIGTERM as the desktop session would stop it ---
"${as_user[@]}" "$root/usr/bin/vqx-tool" >"$work/tool.log" 2>&1 &
tool_pid=$!
wait_for 90 grep -Fqx "received: Ver" "$work/sim.log" || fail "the installed tool did not greet the device"
kill -TERM "$tool_pid"
# A tool that does not close within a minute is killed, which fails the check below.
(sleep 60 && kill -KILL "$tool_pid") >/dev/null 2>&1 &
watchdog=$!
tool_status=0
wait "$tool_pid" || tool_status=$?
tool_pid=
kill "$watchdog" 2>/dev/null || true
[ "$tool_status" -eq 0 ] || fail "the tool did not close on SIGTERM (status $tool_status)"

# --- where the files landed ---
settings=$(tr -d '\r' <"$ini")
grep -Fqx "PortName=$port" <<<"$settings" || fail "the settings file lost its port: $settings"
grep -Fqx "SndPath_=$root/usr/share/vqx-tool/Sounds/" <<<"$settings" ||
    fail "the sounds are not the installed ones: $settings"
grep -Fqx "RemKey__=27" <<<"$settings" || fail "the tool did not save its settings on closing: $settings"
for folder in Dat Hex; do
    [ -d "$XDG_DATA_HOME/vqx-tool/$folder" ] || fail "no $folder folder in the XDG data folder"
done
beside=$(ls -A "$root/usr/bin" | grep -v -x -e vqx-tool -e vqx-tool-plnw -e vqx-sim -e vqx-cli || true)
[ -z "$beside" ] || fail "files written beside the executable: $beside"
echo "installed vqx-tool greeted the simulator; settings in $ini"
