#!/usr/bin/env bash
# The installed desktop program as a new user meets it, under a virtual X server with a window
# manager: with no settings folder yet, a setting changed and the program quit with Ctrl+Q is
# found in $XDG_CONFIG_HOME/orvanta/Orvanta.ini; a second copy started meanwhile says so, and
# one that runs on read-only writes nothing; SIGTERM (a logout) writes the settings as a quit
# does. The program folder is writable, and nothing is written beside the program.
# Usage: installed_desktop_test.sh PREFIX
set -euo pipefail
prefix=$1

for tool in xvfb-run xdotool openbox xprop; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# A sanitizer build reports what system libraries of the X session keep at exit: not ours.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../gui" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$HOME"

cat > "$work/session.sh" <<'INNER'
set -euo pipefail
work=$1
orvanta=$2
ini=$XDG_CONFIG_HOME/orvanta/Orvanta.ini
helpers=$3
# shellcheck source=../support/x_session.sh
source "$helpers"
fail() { echo "FAILED: $*"; exit 1; }
# The main window of the copy with process id $1.
main_window() {
    local window
    wait_for 60 xdotool search --all --onlyvisible --pid "$1" --name "^Orvanta!" >/dev/null ||
        fail "no main window of process $1"
    window=$(xdotool search --all --onlyvisible --pid "$1" --name "^Orvanta!" | head -1)
    focus "$window" >&2 || exit 1
    echo "$window"
}
ended() { ! kill -0 "$1" 2>/dev/null; }
# The box of the copy with process id $1 saying that another copy runs, focused.
second_copy_box() {
    local box
    wait_for 60 xdotool search --all --onlyvisible --pid "$1" --name "^Orvanta is already running" \
        >/dev/null || fail "the second copy did not say that another is running"
    box=$(xdotool search --all --onlyvisible --pid "$1" --name "^Orvanta is already running" | head -1)
    focus "$box" || exit 1
}
visible_windows() { xdotool search --all --onlyvisible --pid "$1" --name "" 2>/dev/null | wc -l; }
# "Memory Usage" > "No Buffering" (item 1) or "Buffering" (item 2), by the keyboard, in the
# copy with process id $1 and main window $2.
choose_buffering() {  # PID WINDOW ITEM
    local before tries
    before=$(visible_windows "$1")
    # A key sent while the window is still settling after its first show can be lost: the
    # menu's window tells whether it opened.
    for tries in $(seq 10); do
        focus "$2" || exit 1
        xdotool key alt+m
        if wait_for 3 test "$(visible_windows "$1")" -gt "$before"; then break; fi
    done
    [ "$(visible_windows "$1")" -gt "$before" ] || fail "the menu did not open"
    [ "$3" = 1 ] || xdotool key Down
    xdotool key Return
    wait_for 60 test "$(visible_windows "$1")" -eq "$before" || fail "the menu did not close"
}
buffering() { grep -E '^buffering=' "$ini" 2>/dev/null | tr -d '\r' | cut -d= -f2; }

start_window_manager

# A new user: no settings folder. Quit with Ctrl+Q.
[ ! -e "$XDG_CONFIG_HOME" ] || fail "the config folder exists before the start"
"$orvanta" >"$work/first.txt" 2>&1 &
pid=$!
window=$(main_window "$pid")
has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL) = "; }
wait_for 60 has_icon "$window" || fail "the window has no icon: $(xprop -id "$window" _NET_WM_ICON 2>&1)"
[ -d "$XDG_CONFIG_HOME/orvanta" ] || fail "the settings folder was not made"
choose_buffering "$pid" "$window" 1
xdotool key ctrl+q
wait_for 30 ended "$pid" || fail "Ctrl+Q did not end the program"
wait "$pid" || fail "the program ended with $?"
[ "$(buffering)" = 0 ] || fail "buffering=$(buffering) after Ctrl+Q, not 0: $(cat "$ini" 2>&1)"

# Again, and a second copy meanwhile: it says so; "Quit" ends it.
"$orvanta" >"$work/second.txt" 2>&1 &
pid=$!
window=$(main_window "$pid")
"$orvanta" >"$work/third.txt" 2>&1 &
other=$!
second_copy_box "$other"
xdotool key Escape
wait_for 30 ended "$other" || fail "Quit did not end the second copy"

# Run on, read-only: what it changes is not written.
"$orvanta" >"$work/fourth.txt" 2>&1 &
other=$!
second_copy_box "$other"
xdotool key Return
copy=$(main_window "$other")
choose_buffering "$other" "$copy" 2
before=$(stat -c %Y.%s "$ini")
xdotool key ctrl+q
wait_for 30 ended "$other" || fail "Ctrl+Q did not end the read-only copy"
[ "$(stat -c %Y.%s "$ini")" = "$before" ] && [ "$(buffering)" = 0 ] ||
    fail "the read-only copy wrote the settings"

# The first copy, ended by SIGTERM as at a logout, writes its settings.
choose_buffering "$pid" "$window" 2
kill -TERM "$pid"
wait_for 30 ended "$pid" || fail "SIGTERM did not end the program"
wait "$pid" || fail "the program ended with $? on SIGTERM"
[ "$(buffering)" = 1 ] || fail "buffering=$(buffering) after SIGTERM, not 1"
echo "desktop session passed"
INNER

if ! xvfb-run -a -n 140 -s "-screen 0 1280x800x24" bash "$work/session.sh" "$work" "$prefix/bin/orvanta" \
    "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"; then
    for out in "$work"/*.txt; do echo "--- $out"; cat "$out"; done
    exit 1
fi
# Nothing beside the program, however writable its folder.
for stray in Orvanta.ini debug_data .Orvanta.ini.lock; do
    if [ -e "$prefix/bin/$stray" ]; then echo "FAILED: $stray beside the program"; exit 1; fi
done
test -f "$XDG_STATE_HOME/orvanta/debug_data/log.txt" || { echo "FAILED: no log"; exit 1; }
echo "installed desktop program passed"
