#!/usr/bin/env bash
# Starts the desktop program under a virtual X server with a recording on its command line,
# clicks two alignment points into the frame view, presses Ctrl+Shift+S, waits for the stack, presses F5 and checks that both window pictures
# were written, then quits with Ctrl+Q and checks that the settings file was written.
# Usage: smoke_test.sh ORVANTA ORVANTA_SYNTH
set -euo pipefail
orvanta=$1
synth=$2

for tool in xvfb-run xdotool openbox; do
    command -v "$tool" >/dev/null || { echo "smoke test skipped: $tool is not installed"; exit 77; }
done

# A sanitizer build reports what system libraries of the X session keep at exit: not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program keeps its settings and debug folder in the user's folders: here, for the test.
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
debug="$work/state/orvanta/debug_data"
"$synth" "$work/jup.ser" --frames 30 --width 320 --height 240 -q

cat > "$work/session.sh" <<'INNER'
set -euo pipefail
work=$1
orvanta=$2
debug=$3
helpers=$4
# shellcheck source=../support/x_session.sh
source "$helpers"
has_file() { compgen -G "$1" >/dev/null; }
start_window_manager

QT_QPA_PLATFORM=xcb "$orvanta" "$work/jup.ser" >"$work/out.txt" 2>&1 &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Orvanta!" | head -1)
focus "$window"
# The recording is open once the frame view carries its name.
wait_for 60 xdotool search --name "^jup.ser" >/dev/null || { echo "recording not opened"; exit 1; }
# Two clicks in the frame view's picture place two alignment points, which "3) Stack" needs.
view=$(xdotool search --name "^jup.ser" | head -1)
focus "$view"  # raised above the main window, which may overlap it
for at in "130 110" "180 140"; do
    xdotool mousemove --window "$view" $at click 1
    sleep 0.3
done
focus "$window"
xdotool key ctrl+shift+s
wait_for 120 has_file "$work/QZ_p50/jup_*.tif" || { echo "no stack written"; exit 1; }
# The run ends after the file is written and keys are ignored until then: F5 again until
# its pictures come.
f5_pictures() {
    focus "$window" && xdotool key F5 && wait_for 2 has_file "$debug/frameView_*.jpg"
}
wait_for 120 f5_pictures || { echo "no F5 pictures"; exit 1; }
has_file "$debug/mainMain_*.jpg" || { echo "no main window picture"; exit 1; }
focus "$window"
xdotool key ctrl+q
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || { echo "did not quit"; kill "$pid"; exit 1; }
wait "$pid"
test -s "$XDG_CONFIG_HOME/orvanta/Orvanta.ini" || { echo "settings not written"; exit 1; }
echo "smoke test passed"
INNER

if ! xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh" "$work" "$orvanta" "$debug" \
    "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"; then
    echo "--- program output"; cat "$work/out.txt" 2>/dev/null || true
    exit 1
fi
# For a look at the windows: ORVANTA_SMOKE_KEEP=DIR keeps the pictures.
if [ -n "${ORVANTA_SMOKE_KEEP:-}" ]; then
    mkdir -p "$ORVANTA_SMOKE_KEEP"
    cp "$debug"/*.jpg "$ORVANTA_SMOKE_KEEP"/
fi
