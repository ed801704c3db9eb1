#!/usr/bin/python3
"""Shortcut press to quick window mapped and focused, over many toggles.

    quick-toggle.py [TOGGLES]

Runs against the program already running on $DISPLAY. Each round presses Ctrl+Alt+Space through
the XTEST extension, as a keyboard would, and takes the time until the quick window is mapped
and the window manager names it the active window; a second press hides it again. Prints every
time and the median and 95th percentile in milliseconds.
"""
import statistics
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

TITLE = "Ambrisa quick ask"
TIMEOUT_S = 5.0


def find_window(conn, root, title):
    """The client window whose WM_NAME is title, mapped or not."""
    pending = [root]
    while pending:
        window = pending.pop()
        name = window.get_wm_name()
        if name == title or name == title.encode():
            return window
        pending.extend(window.query_tree().children)
    return None


def press_shortcut(conn):
    keys = [conn.keysym_to_keycode(XK.string_to_keysym(name)) for name in ("Control_L", "Alt_L", "space")]
    for code in keys:
        xtest.fake_input(conn, X.KeyPress, code)
    for code in reversed(keys):
        xtest.fake_input(conn, X.KeyRelease, code)
    conn.flush()


def active_window(conn, root, atom):
    prop = root.get_full_property(atom, X.AnyPropertyType)
    return prop.value[0] if prop and len(prop.value) else 0


def wait_until(conn, condition):
    deadline = time.monotonic() + TIMEOUT_S
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("the quick window did not change in time")
        # Wake on the next event (map, focus, property change) instead of polling the server.
        while conn.pending_events():
            conn.next_event()
        time.sleep(0.0005)


def main():
    toggles = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    conn = display.Display()
    root = conn.screen().root
    # GTK creates the X window of a hidden window when it is first shown.
    quick = find_window(conn, root, TITLE)
    if quick is None:
        press_shortcut(conn)
        deadline = time.monotonic() + TIMEOUT_S
        while quick is None and time.monotonic() < deadline:
            time.sleep(0.05)
            quick = find_window(conn, root, TITLE)
        if quick is None:
            sys.exit(f"no window named {TITLE!r}")
        time.sleep(0.5)
        press_shortcut(conn)
    active = conn.intern_atom("_NET_ACTIVE_WINDOW")
    root.change_attributes(event_mask=X.PropertyChangeMask)
    quick.change_attributes(event_mask=X.StructureNotifyMask | X.FocusChangeMask)

    def shown():
        return quick.get_attributes().map_state == X.IsViewable and active_window(conn, root, active) == quick.id

    def hidden():
        return quick.get_attributes().map_state != X.IsViewable

    wait_until(conn, hidden)
    times = []
    for _ in range(toggles):
        start = time.monotonic()
        press_shortcut(conn)
        wait_until(conn, shown)
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.2)
        press_shortcut(conn)
        wait_until(conn, hidden)
        time.sleep(0.2)

    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, int(round(0.95 * len(ordered))) - 1)]
    print("press to mapped and focused (ms):", " ".join(f"{t:.1f}" for t in times))
    print(f"median: {statistics.median(times):.1f} ms, p95: {p95:.1f} ms over {len(times)} toggles")


if __name__ == "__main__":
    main()
