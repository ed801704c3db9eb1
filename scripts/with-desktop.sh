#!/bin/bash
# Runs a command inside a private desktop and exits with its status:
#
#   scripts/with-desktop.sh CMD [ARGS...]
#
# The desktop is an Xvfb screen of 1920x1080 on a free display number, openbox as the window
# manager (focus, activation and stacking behave as on a real desktop, which xdotool input
# needs) and a private D-Bus session bus. Nothing of the caller's desktop is used, so this works
# as root with no display and no session bus, as in CI. The bus starts none of the machine's
# services (tests/e2e/fixtures/session-bus/session.conf): an installed file manager, notification
# daemon or portal would otherwise answer in place of the tests' stand-ins. On the way out every
# process started in here is stopped, including those that left the process group (they are
# found by a marker in their environment), so nothing is left behind.

# shellcheck disable=SC2317 # cleanup and its helpers run from the EXIT trap
set -u

if [ "$#" -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb openbox dbus-run-session setsid xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-desktop: $tool is missing (apt-get install xvfb openbox dbus x11-utils)" >&2
        exit 127
    fi
done

bus_config="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/e2e/fixtures/session-bus/session.conf"
if [ ! -r "$bus_config" ]; then
    echo "with-desktop: the session bus configuration $bus_config is missing" >&2
    exit 1
fi

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/with-desktop.XXXXXX")
marker="AMBRISA_WITH_DESKTOP=$$.$RANDOM$RANDOM"
export "${marker?}"
xvfb_pid=
wm_pid=
cmd_pid=

# Processes that carry this run's marker, except this shell and the ones named as arguments.
marked_pids() {
    local file pid skip
    # One grep over all environments: a process per pid would take seconds on a slow machine.
    # It runs without the marker so that it does not find itself.
    # shellcheck disable=SC2013 # file names under /proc hold no blanks
    for file in $(env -u AMBRISA_WITH_DESKTOP grep -lzxF "$marker" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        for skip in $$ "$@"; do
            [ "$pid" = "$skip" ] && continue 2
        done
        echo "$pid"
    done
}

# True while the process runs; a zombie counts as gone (our own children stay zombies until the
# final wait, and kill -0 still succeeds on them).
running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Sends TERM, waits up to three seconds, then KILLs what is still there.
stop_pids() {
    local pid alive
    [ "$#" -eq 0 ] && return
    kill -TERM "$@" 2>/dev/null
    for _ in $(seq 30); do
        alive=
        for pid in "$@"; do
            running "$pid" && alive=1
        done
        [ -z "$alive" ] && return
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null
}

cleanup() {
    local leftovers pid
    # Neither a second Ctrl+C nor a reader that went away (say "| head") may cut the teardown short.
    trap '' PIPE INT TERM HUP
    trap - EXIT
    if [ -n "$cmd_pid" ] && running "$cmd_pid"; then
        stop_pids "$cmd_pid"
    fi
    # X clients and helpers go first, while the server they talk to still exists.
    leftovers=$(marked_pids "$xvfb_pid" "$wm_pid")
    if [ -n "$leftovers" ]; then
        for pid in $leftovers; do
            echo "with-desktop: stopping leftover process $pid ($(cat "/proc/$pid/comm" 2>/dev/null))" >&2
        done
        # shellcheck disable=SC2086 # one pid per word
        stop_pids $leftovers
    fi
    # shellcheck disable=SC2086
    stop_pids $wm_pid
    # shellcheck disable=SC2086
    stop_pids $xvfb_pid
    wait 2>/dev/null
    rm -rf "$run_dir"
}
trap cleanup EXIT

fail_attempt() {
    echo "with-desktop: $1" >&2
    for log in "$run_dir"/*.log; do
        [ -s "$log" ] && sed "s|^|with-desktop: $(basename "$log"): |" "$log" >&2
    done
    stop_pids $wm_pid $xvfb_pid
    wait 2>/dev/null
    wm_pid=
    xvfb_pid=
    return 1
}

# Polls a condition for up to 15 seconds while the process it depends on lives.
await_ready() {
    local pid=$1
    shift
    for _ in $(seq 150); do
        "$@" && return 0
        running "$pid" || return 1
        sleep 0.1
    done
    "$@"
}

display_reachable() { xprop -root >/dev/null 2>&1; }
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

start_desktop() {
    rm -f "$run_dir"/*.log "$run_dir/display"
    # -displayfd lets the server pick a free display and tells us which once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    await_ready "$xvfb_pid" grep -q '^[0-9][0-9]*$' "$run_dir/display" || { fail_attempt "Xvfb did not start"; return 1; }
    DISPLAY=":$(head -n 1 "$run_dir/display")"
    export DISPLAY
    # Another server on this machine that shuts down just as ours starts may remove the socket of
    # the display number we were given; checking before going on catches that.
    await_ready "$xvfb_pid" display_reachable || { fail_attempt "display $DISPLAY is not reachable"; return 1; }
    openbox --sm-disable >"$run_dir/openbox.log" 2>&1 &
    wm_pid=$!
    await_ready "$wm_pid" wm_ready || { fail_attempt "openbox did not take display $DISPLAY"; return 1; }
}

unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
# An X server probing display numbers replaces the socket of a number it then finds taken, so
# two servers starting at once can leave one of them unreachable. Runs of this script take
# turns while starting; the retries cover servers started by anything else.
exec {start_lock}>"${TMPDIR:-/tmp}/with-desktop.lock"
flock -w 120 "$start_lock" || echo "with-desktop: starting without the start lock" >&2
attempt=1
until start_desktop {start_lock}>&-; do
    if [ "$attempt" -ge 3 ]; then
        echo "with-desktop: no desktop after $attempt attempts" >&2
        exit 1
    fi
    attempt=$((attempt + 1))
    echo "with-desktop: trying again" >&2
done
exec {start_lock}>&-

# Own process group, so that a signal for the command reaches all of its children. An explicit
# <&0 keeps the caller's stdin, which a background job would otherwise lose.
setsid dbus-run-session --config-file="$bus_config" -- "$@" <&0 &
cmd_pid=$!
trap 'kill -TERM -- "-$cmd_pid" 2>/dev/null' INT TERM HUP

# A trapped signal cuts a wait short; wait again until the command has really ended. Bash keeps
# the status of the last background job, so the final wait reports it even once it is reaped.
while running "$cmd_pid"; do
    wait "$cmd_pid"
done
wait "$cmd_pid"
status=$?
# Whatever the command left in its group goes now.
kill -TERM -- "-$cmd_pid" 2>/dev/null
exit "$status"
