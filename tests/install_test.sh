#!/usr/bin/env bash
# The installed programs, checked where they are installed.
#
#   tests/install_test.sh package BUILD_DIR SOURCE_DIR
# CPack builds the Debian package; lintian finds no error and no warning without an override; its
# version is 20211120+r<commits of SOURCE_DIR's history>, as are its changelog and the programs'
# --version; dpkg -x unpacks it into a throw-away root, where the manual pages, the MIME types, the
# shell completion, the copyright file and the changelog are checked and the installed vqx-tool
# starts offscreen against the installed device simulator.
#
#   tests/install_test.sh prefix BUILD_DIR SOURCE_DIR
# cmake --install into a folder the user may write (as into ~/.local), and the same start there: a
# tool installed under a writable prefix is still an installed one.
#
# In both, the tool must greet the device ("Ver" on the simulator's side), keep its settings in the
# XDG config folder and its own folders in the XDG data folder, play sounds from the installed share
# folder, and write nothing beside its executable. That holds for root too: the installed share
# folder, not the permissions, makes a tool an installed one.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)

work=$(mktemp -d)
sim_pid=
tool_pid=
cleanup() {
    [ -n "$tool_pid" ] && kill -KILL "$tool_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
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

# The version the package must carry: the designed date and the number of commits (0 for a tree
# without history).
count=$(git -C "$source_dir" rev-list --count HEAD 2>/dev/null) || count=0
expected_version="20211120+r$count"

# Starts the installed vqx-tool of PREFIX offscreen against the installed vqx-sim, lets it greet the
# device, stops it as the desktop session would, and checks where its files landed. NAME keeps the
# runs apart.
run_installed_tool() {
    local prefix=$1 name=$2
    local home="$work/$name-home" bin="$prefix/bin"
    local run=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
        XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen)
    mkdir -p "$home"
    mkdir -m 0700 "$home/runtime"

    # The simulator on a pseudo-terminal, and the settings file naming it.
    local port="$home/vqx-dev" ini="$home/config/vqx-tool/vqx-tool.ini"
    "${run[@]}" "$bin/vqx-sim" --link "$port" --verbose >"$work/$name-sim.log" 2>"$work/$name-sim-errors.log" &
    sim_pid=$!
    wait_for 30 test -e "$port" || fail "$name: the simulator did not start"
    mkdir -p "$(dirname "$ini")"
    "${run[@]}" "$bin/vqx-sim" --set-port "$ini" "$port" >/dev/null || fail "$name: could not write $ini"

    # The installed tool: start, greet, stop on SIGTERM as the desktop session would stop it.
    "${run[@]}" "$bin/vqx-tool" >"$work/$name-tool.log" 2>&1 &
    tool_pid=$!
    wait_for 90 grep -Fqx "received: Ver" "$work/$name-sim.log" ||
        fail "$name: the installed tool did not greet the device"
    kill -TERM "$tool_pid"
    # A tool that does not close within a minute is killed, which fails the check below.
    (sleep 60 && kill -KILL "$tool_pid") >/dev/null 2>&1 &
    local watchdog=$! tool_status=0
    wait "$tool_pid" || tool_status=$?
    tool_pid=
    kill "$watchdog" 2>/dev/null || true
    [ "$tool_status" -eq 0 ] || fail "$name: the tool did not close on SIGTERM (status $tool_status)"
    kill -TERM "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=

    # Where the files landed.
    local settings beside
    settings=$(tr -d '\r' <"$ini")
    grep -Fqx "PortName=$port" <<<"$settings" || fail "$name: the settings file lost its port: $settings"
    grep -Fqx "SndPath_=$prefix/share/vqx-tool/Sounds/" <<<"$settings" ||
        fail "$name: the sounds are not the installed ones: $settings"
    grep -Fqx "RemKey__=27" <<<"$settings" || fail "$name: the tool did not save its settings on closing: $settings"
    for folder in Dat Hex; do
        [ -d "$home/data/vqx-tool/$folder" ] || fail "$name: no $folder folder in the XDG data folder"
    done
    beside=$(ls -A "$bin" | grep -v -x -e vqx-tool -e vqx-tool-plnw -e vqx-sim -e vqx-cli || true)
    [ -z "$beside" ] || fail "$name: files written beside the executable: $beside"
    echo "$name: the installed vqx-tool greeted the simulator; settings in $ini"
}

# --- cmake --install into a user's own prefix ---
if [ "$mode" = prefix ]; then
    prefix="$work/user/.local"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        fail "cmake --install could not install into $prefix (build everything first)"
    [ -d "$prefix/share/vqx-tool/Sounds" ] || fail "no share/vqx-tool/Sounds under $prefix"
    run_installed_tool "$prefix" user-prefix
    exit 0
fi
[ "$mode" = package ] || fail "unknown mode \"$mode\": package or prefix"

# --- the package: version, lintian, control files ---
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack could not build the package"
deb=$(ls "$work"/package/vqx-tool_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no vqx-tool_*.deb in the CPack output"

version=$(dpkg-deb -f "$deb" Version)
built_version=$(head -n 1 "$build/vqx-version.txt")
[ "$version" = "$built_version" ] ||
    fail "the package's version $version is not the build's $built_version (from $build/vqx-version.txt)"
[ "$version" = "$expected_version" ] ||
    fail "the package's version $version is not $expected_version from the history of $source_dir (rebuild after committing)"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/bootstrap installs it)"
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian reports errors or warnings without an override: $(grep -E '^[EW]: ' "$work/lintian.log" || true)"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in fonts-ipafont-gothic libqt6core6 libqt6gui6 libqt6widgets6 libqt6multimedia6; do
    grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control/$script" ] || fail "the package has a $script script; it must change nothing at installation"
done

# --- the files in a throw-away root ---
root="$work/root"
dpkg -x "$deb" "$root"
programs=(vqx-tool vqx-tool-plnw vqx-sim)
[ -e "$build/vqx-cli" ] && programs+=(vqx-cli)
doc=usr/share/doc/vqx-tool
for file in "${programs[@]/#/usr/bin/}" \
    usr/share/vqx-tool/Sounds/snd_action.wav usr/share/vqx-tool/Sounds/snd_chord.wav \
    usr/share/vqx-tool/Sounds/snd_chimes.wav usr/share/vqx-tool/Sounds/snd_notify.wav \
    usr/share/vqx-tool/Sounds/snd_chimesW10.wav \
    usr/share/applications/vqx-tool.desktop usr/share/applications/vqx-tool-plnw.desktop \
    usr/share/metainfo/io.github.vqxtool.VqxTool.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/vqx-tool.svg usr/share/icons/hicolor/48x48/apps/vqx-tool.png \
    usr/share/icons/hicolor/256x256/apps/vqx-tool.png usr/share/mime/packages/vqx-tool.xml \
    $doc/copyright $doc/changelog.Debian.gz usr/share/lintian/overrides/vqx-tool; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
    fail "the installed metadata and desktop entries do not validate together"

# Every override says why, in the comment lines right above it.
awk '/^#/ { reason = 1; next } /^[[:space:]]*$/ { reason = 0; next } !reason { print; exit 1 }' \
    "$root/usr/share/lintian/overrides/vqx-tool" >"$work/overrides-without-reason.log" ||
    fail "a lintian override without a comment saying why: $(cat "$work/overrides-without-reason.log")"

# Manual pages: one per program, compressed without a name or time stamp, and each renders without
# a warning.
for program in "${programs[@]}"; do
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -e "$page" ] || fail "no manual page for $program: /usr/share/man/man1/$program.1.gz"
    gzip -t "$page" || fail "$program.1.gz is not a valid gzip file"
    # Bytes 4 to 8 of a gzip header: the flags (a stored name sets 0x08) and the time stamp.
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')" = 0000000000 ] ||
        fail "$program.1.gz keeps a file name or time stamp (compress with gzip -9n)"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" >/dev/null 2>"$work/man-$program.log" ||
        fail "man cannot render $program.1.gz"
    [ ! -s "$work/man-$program.log" ] || fail "man warns about $program.1.gz"
    # Not on a terminal, man prints plain text.
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    grep -q "^NAME" <<<"$rendered" && grep -Eq "^ *$program +- " <<<"$rendered" ||
        fail "$program.1.gz has no NAME section naming $program"
done

# MIME types: the package's file joins the shared database, and the tool's own files are told apart
# from other CSV and text files by their first line, whatever the letter case of their names.
for tool in update-mime-database gio; do
    command -v $tool >/dev/null || fail "$tool is not installed (scripts/bootstrap installs it)"
done
mime="$work/mime/share/mime"
mkdir -p "$mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/usr/share/mime/packages/vqx-tool.xml" "$mime/packages/"
XDG_DATA_DIRS="$work/mime/share" update-mime-database "$mime" >"$work/mime.log" 2>&1 ||
    fail "update-mime-database rejects vqx-tool.xml"
[ ! -s "$work/mime.log" ] || fail "update-mime-database complains about vqx-tool.xml"
samples="$work/samples"
mkdir -p "$samples"
cp "$source_dir/tests/data/table_japanese.Csv" "$samples/table.Csv"
cp "$source_dir/tests/data/table_japanese.Csv" "$samples/TABLE2.CSV"
cp "$source_dir/tests/data/layout_t11.VQX" "$samples/layout.VQX"
cp "$source_dir/tests/data/layout_t11.VQX" "$samples/layout2.vqx"
printf 'name,count\r\napples,3\r\n' >"$samples/sheet.csv"
printf 'V-QX7 Table File\r\n' >"$samples/notes.txt"
for case in table.Csv:application/x-vqx-table TABLE2.CSV:application/x-vqx-table \
    layout.VQX:application/x-vqx-layout layout2.vqx:application/x-vqx-layout \
    sheet.csv:text/csv notes.txt:text/plain; do
    file=${case%%:*}
    want=${case#*:}
    got=$(XDG_DATA_HOME="$work/mime/none" XDG_DATA_DIRS="$work/mime/share" \
        gio info -a standard::content-type "$samples/$file" | sed -n 's/^ *standard::content-type: //p')
    [ "$got" = "$want" ] || fail "$file is taken for $got, not $want"
done
for entry in vqx-tool vqx-tool-plnw; do
    desktop="$root/usr/share/applications/$entry.desktop"
    grep -Fqx "MimeType=application/x-vqx-table;" "$desktop" || fail "$entry.desktop does not open table files"
    grep -Fqx "Exec=$entry %f" "$desktop" || fail "$entry.desktop does not pass the file to $entry"
done

# The shell completion of vqx-cli, when the source tree has one.
if [ -e "$source_dir/app/linux/completions/vqx-cli" ]; then
    completion="$root/usr/share/bash-completion/completions/vqx-cli"
    [ -e "$completion" ] || fail "the package lacks /usr/share/bash-completion/completions/vqx-cli"
    bash -c 'source "$1" && complete -p vqx-cli' _ "$completion" >/dev/null 2>"$work/completion.log" ||
        fail "sourcing the vqx-cli completion does not make a completion for vqx-cli"
fi

# The copyright file: Debian's machine-readable format, with the holders and the licence text of
# LICENSE.
copyright="$root/$doc/copyright"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not in the machine-readable format"
for field in "Upstream-Name: vqx-tool" "Files: *" "License: Expat"; do
    grep -Fqx "$field" "$copyright" || fail "the copyright file lacks \"$field\""
done
holders=$(sed -n 's/^Copyright ([cC]) //p' "$source_dir/LICENSE")
grep -Fqx "Copyright: $holders" "$copyright" || fail "the copyright file does not name \"$holders\""
sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$work/licence-in-package"
sed -n '/^Copyright ([cC]) /,$p' "$source_dir/LICENSE" | tail -n +3 >"$work/licence-in-source"
cmp -s "$work/licence-in-package" "$work/licence-in-source" ||
    fail "the licence text in the copyright file differs from LICENSE: $(diff "$work/licence-in-source" "$work/licence-in-package")"

# The changelog: compressed as Debian wants, for this very version, by the package's maintainer.
changelog="$root/$doc/changelog.Debian.gz"
gzip -t "$changelog" || fail "changelog.Debian.gz is not a valid gzip file"
zcat "$changelog" >"$work/changelog"
dpkg-parsechangelog -l "$work/changelog" >"$work/changelog-fields" 2>"$work/changelog-parse.log" ||
    fail "dpkg-parsechangelog cannot read the changelog"
[ ! -s "$work/changelog-parse.log" ] || fail "dpkg-parsechangelog warns about the changelog"
changelog_version=$(sed -n 's/^Version: //p' "$work/changelog-fields")
[ "$changelog_version" = "$version" ] || fail "the changelog is for $changelog_version, the package is $version"
changelog_maintainer=$(sed -n 's/^Maintainer: //p' "$work/changelog-fields")
[ "$changelog_maintainer" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
    fail "the changelog's maintainer \"$changelog_maintainer\" is not the package's"

# --- the installed tool at work ---
run_installed_tool "$root/usr" package

# --- the versions the programs print: the package's, and no window opened for it ---
version_problems=()
mkdir -p "$work/version-home"
mkdir -m 0700 "$work/version-home/runtime"
for check in "vqx-tool:VESKAL V-QX-HV55 Tool" "vqx-tool-plnw:VESKAL V-QX-PLNW Tool" "vqx-cli:"; do
    program=${check%%:*}
    title=${check#*:}
    [ -e "$root/usr/bin/$program" ] || continue
    status=0
    output=$(env HOME="$work/version-home" XDG_RUNTIME_DIR="$work/version-home/runtime" QT_QPA_PLATFORM=offscreen \
        timeout 30 "$root/usr/bin/$program" --version 2>&1) || status=$?
    if [ "$status" -eq 124 ]; then
        version_problems+=("$program --version did not exit within 30 s (a window opened instead?)")
    elif [ "$status" -ne 0 ]; then
        version_problems+=("$program --version exited with status $status: $output")
    elif ! grep -Fq "$version" <<<"$output" || ! grep -Fq "$title" <<<"$output"; then
        version_problems+=("$program --version does not print ${title:+\"$title\" and }the package version $version: $output")
    fi
done
if [ ${#version_problems[@]} -gt 0 ]; then
    printf 'FAIL: %s\n' "${version_problems[@]}" >&2
    exit 1
fi
echo "package $version: lintian clean, files in place, versions printed"
