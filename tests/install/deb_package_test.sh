#!/usr/bin/env bash
# Builds the Debian package from the build, checks it with lintian (no error), unpacks it
# into a throw-away root and runs the programs from there: both answer --version, the
# desktop program --help without a display, and orvanta-cli stacks a recording that the
# unpacked orvanta-synth wrote.
# Usage: deb_package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.txt" 2>&1 ||
    { cat "$work/cpack.txt"; fail "cpack"; }
deb=$(ls "$work"/package/orvanta_*.deb)
echo "built $(basename "$deb")"

# Dependencies computed from the binaries; stripped programs.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* && $depends == *libavformat* && $depends == *libc6* ]] ||
    fail "Depends: $depends"
if ! lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
    cat "$work/lintian.txt"
    fail "lintian reports an error"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for program in orvanta orvanta-cli orvanta-synth; do
    file "$bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
test -f "$root/usr/share/doc/orvanta/copyright" || fail "no copyright file"
test -f "$root/usr/share/man/man1/orvanta-cli.1.gz" || fail "no manual page"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"
"$bin/orvanta-cli" --version | head -1 | grep -q "^Orvanta! " || fail "orvanta-cli --version"
env -u DISPLAY -u WAYLAND_DISPLAY "$bin/orvanta" --version | grep -q "^Orvanta! " ||
    fail "orvanta --version"
env -u DISPLAY -u WAYLAND_DISPLAY "$bin/orvanta" --help | grep -q "^Usage: orvanta" ||
    fail "orvanta --help"

"$bin/orvanta-synth" "$work/jupiter.ser" --frames 24 --width 160 --height 120 -q
"$bin/orvanta-cli" -q --ap-size 32 --output-dir "$work/stacks" "$work/jupiter.ser" >"$work/written.txt" ||
    fail "orvanta-cli did not stack the recording"
stack=$(head -1 "$work/written.txt")
[[ $stack == "$work/stacks/"*.tif ]] && test -s "$stack" || fail "no stack written: $(cat "$work/written.txt")"
echo "Debian package passed: $stack"
