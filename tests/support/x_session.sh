# Helpers for the tests that drive a program under a virtual X server with a window manager;
# sourced by the session scripts.

wait_for() {  # wait_for SECONDS TEST...: until TEST succeeds, at most SECONDS
    local limit=$(( $(date +%s) + $1 )); shift
    until "$@"; do
        if [ "$(date +%s)" -ge "$limit" ]; then return 1; fi
        sleep 0.2
    done
}

# Starts openbox and waits until it manages the screen.
start_window_manager() {
    openbox >/dev/null 2>&1 &
    wait_for 30 xdotool get_desktop >/dev/null 2>&1 || { echo "the window manager did not start"; return 1; }
}

# Activates a window through the window manager. One found before it is mapped refuses
# (BadMatch): try again.
focus() {
    local tries
    for tries in $(seq 50); do
        if timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null; then return 0; fi
        sleep 0.2
    done
    echo "window $1 never took the focus"
    return 1
}
