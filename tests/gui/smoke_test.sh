#!/usr/bin/env bash
# Starts the desktop program under a virtual X server with a recording on its command line,
# clicks two alignment points into the frame view, presses Ctrl+Shift+S, waits for the stack, presses F5 and checks that both window pictures
# were written, then quits with Ctrl+Q and checks that the settings file was written.
# Usage: smoke_test.sh ORVANTA ORVANTA_SYNTH
set -euo pipefail
orvanta=$1
synth=$2

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "smoke test skipped: xvfb-run and xdotool are not installed"
    exit 77
fi

# A sanitizer build reports what system libraries of the X session keep at exit: not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program keeps its settings and debug folder beside itself: a copy keeps them here.
mkdir -p "$work/bin"
cp "$orvanta" "$work/bin/orvanta"
"$synth" "$work/jup.ser" --frames 30 --width 320 --height 240 -q

cat > "$work/session.sh" <<'INNER'
set -euo pipefail
work=$1
wait_for() {  # wait_for SECONDS TEST...
    local limit=$(( $(date +%s) + $1 )); shift
    until "$@"; do
        if [ "$(date +%s)" -ge "$limit" ]; then return 1; fi
        sleep 0.2
    done
}
has_file() { compgen -G "$1" >/dev/null; }
# A window found before the server has mapped it refuses the focus (BadMatch): try again.
focus() {
    local tries
    for tries in $(seq 50); do
        if timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null; then return 0; fi
        sleep 0.2
    done
    echo "window $1 never took the focus"
    return 1
}

QT_QPA_PLATFORM=xcb "$work/bin/orvanta" "$work/jup.ser" >"$work/out.txt" 2>&1 &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "^Orvanta!" | head -1)
focus "$window"
# The recording is open once the frame view carries its name.
wait_for 60 xdotool search --name "^jup.ser" >/dev/null || { echo "recording not opened"; exit 1; }
# Two clicks in the frame view's picture place two alignment points, which "3) Stack" needs.
view=$(xdotool search --name "^jup.ser" | head -1)
for at in "130 110" "180 140"; do
    xdotool mousemove --window "$view" $at click 1
    sleep 0.3
done
focus "$window"
xdotool key ctrl+shift+s
wait_for 120 has_file "$work/QZ_p50/jup_*.tif" || { echo "no stack written"; exit 1; }
# The run ends after the file is written; keys are ignored until then.
sleep 1
focus "$window"
xdotool key F5
wait_for 30 has_file "$work/bin/debug_data/frameView_*.jpg" || { echo "no F5 pictures"; exit 1; }
has_file "$work/bin/debug_data/mainMain_*.jpg" || { echo "no main window picture"; exit 1; }
focus "$window"
xdotool key ctrl+q
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || { echo "did not quit"; kill "$pid"; exit 1; }
wait "$pid"
test -s "$work/bin/Orvanta.ini" || { echo "settings not written"; exit 1; }
echo "smoke test passed"
INNER

if ! xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh" "$work"; then
    echo "--- program output"; cat "$work/out.txt" 2>/dev/null || true
    exit 1
fi
# For a look at the windows: ORVANTA_SMOKE_KEEP=DIR keeps the pictures.
if [ -n "${ORVANTA_SMOKE_KEEP:-}" ]; then
    mkdir -p "$ORVANTA_SMOKE_KEEP"
    cp "$work"/bin/debug_data/*.jpg "$ORVANTA_SMOKE_KEEP"/
fi
