#!/usr/bin/python3
"""The program under the desktop portal: shortcut activation to popup, click to overlay.

    portal-bench.py EXE DESKTOP_PNG CONTROL_SOCKET ROUNDS [x11]

Started by bench/portal.sh, which explains the set-up. Starts the portal backend and frontend,
then the program believing it runs in a Wayland session, and times ROUNDS of each:
- activation: the backend emits the shortcut's Activated signal; until the quick window is mapped
  and the window manager names it the active window;
- capture: a click on the popup's screenshot button; until the overlay's X window is viewable
  over the monitor and the screen's pixels there show the photograph as the overlay dims it
  (its photograph came through the portal after the program's 260 ms wait).
With "x11" the program runs as in an X11 session instead, for comparison: Ctrl+Alt+Space pressed
through XTEST shows the popup, and the photograph comes from the X server. The root window is
painted in the colour of DESKTOP_PNG (one flat colour) first, so that both photographs show the
same pixels.
Prints every time and the median and 95th percentile in milliseconds.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = os.path.join(HERE, "..", "tests", "e2e", "fixtures", "portal")
QUICK = "Ambrisa quick ask"
OVERLAY = "Ambrisa"
TIMEOUT_S = 10.0
# The overlay lays 45 % black over its photograph; its JPEG is close to, not equal to, the pixels.
DIMMED = 0.55
TOLERANCE = 12


def find_window(root, title):
    pending = [root]
    while pending:
        window = pending.pop()
        if window.get_wm_name() in (title, title.encode()):
            return window
        pending.extend(window.query_tree().children)
    return None


def flat_colour(path):
    """The colour of a picture of one colour, as (r, g, b), read by ImageMagick."""
    out = subprocess.run(["convert", path, "-format", "%[fx:int(255*p{0,0}.r)] %[fx:int(255*p{0,0}.g)] "
                          "%[fx:int(255*p{0,0}.b)]", "info:"], check=True, capture_output=True, text=True)
    return tuple(int(v) for v in out.stdout.split())


def screen_pixel(root, x, y):
    """(r, g, b) the screen shows at (x, y): a depth-24 server's BGRX bytes."""
    data = root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return data[2], data[1], data[0]


def overlay_window(root, width, height):
    """The overlay's client window once it is viewable and covers the screen, else None."""
    pending = list(root.query_tree().children)
    while pending:
        window = pending.pop()
        try:
            if window.get_wm_name() in (OVERLAY, OVERLAY.encode()):
                geometry = window.get_geometry()
                if (window.get_attributes().map_state == X.IsViewable and
                        (geometry.width, geometry.height) == (width, height)):
                    return window
            pending.extend(window.query_tree().children)
        except Exception:  # gone while we looked (a closing overlay of the round before)
            continue
    return None


def wait_until(conn, condition, what):
    deadline = time.monotonic() + TIMEOUT_S
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        while conn.pending_events():
            conn.next_event()
        time.sleep(0.0005)


def control(path, request):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def percentiles(name, times):
    times = sorted(times)
    p95 = times[min(len(times) - 1, int(round(0.95 * (len(times) - 1))))]
    print(f"{name}: " + " ".join(f"{t:.1f}" for t in times))
    print(f"{name}: median {statistics.median(times):.1f} ms, p95 {p95:.1f} ms, n={len(times)}")


def main():
    exe, picture, control_socket, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    x11 = sys.argv[5:] == ["x11"]
    session = {} if x11 else {"XDG_SESSION_TYPE": "wayland"}
    backend = subprocess.Popen(["/usr/bin/python3", os.path.join(PORTAL, "backend.py"), "--screenshot", picture],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert backend.stdout.readline().strip() == '{"ready": true}'
    frontend = subprocess.Popen(["/usr/libexec/xdg-desktop-portal", "--replace"],
                                env={**os.environ, "XDG_DESKTOP_PORTAL_DIR": PORTAL,
                                     "XDG_CURRENT_DESKTOP": "ambrisa-test"},
                                stderr=subprocess.DEVNULL)
    app = None
    try:
        time.sleep(1.0)
        app = subprocess.Popen([exe, "--hidden"], env={**os.environ, **session,
                                                      "AMBRISA_TEST_CONTROL": control_socket},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in [] if x11 else backend.stdout:
            if '"BindShortcuts"' in line:
                break
        time.sleep(4.0)  # the pages load

        conn = display.Display()
        screen = conn.screen()
        root = screen.root
        # The photograph's pixels: the portal's picture is of one colour, and the X server's root
        # is painted in it, so that a dimmed sample on the screen can only be the overlay's.
        colour = flat_colour(picture)
        root.change_attributes(background_pixel=(colour[0] << 16) | (colour[1] << 8) | colour[2])
        root.clear_area(0, 0, 0, 0)
        conn.sync()
        dimmed = tuple(round(c * DIMMED) for c in colour)
        width, height = screen.width_in_pixels, screen.height_in_pixels
        # Near the corners and the side edges: away from the popup, which is gone from the
        # photograph, and from the overlay's hint (top middle) and button (bottom middle).
        samples = [(40, 40), (width - 40, 40), (40, height - 40), (width - 40, height - 40),
                   (40, height // 2), (width - 40, height // 2)]

        def overlay_shows_photograph():
            if overlay_window(root, width, height) is None:
                return False
            return all(all(abs(a - b) <= TOLERANCE for a, b in zip(screen_pixel(root, x, y), dimmed))
                       for x, y in samples)
        active_atom = conn.intern_atom("_NET_ACTIVE_WINDOW")

        def active():
            prop = root.get_full_property(active_atom, X.AnyPropertyType)
            return prop.value[0] if prop and len(prop.value) else 0

        def activate():
            if x11:
                keys = [conn.keysym_to_keycode(XK.string_to_keysym(k)) for k in ("Control_L", "Alt_L", "space")]
                for code in keys:
                    xtest.fake_input(conn, X.KeyPress, code)
                for code in reversed(keys):
                    xtest.fake_input(conn, X.KeyRelease, code)
                conn.flush()
                return
            backend.stdin.write('{"activate": "quick-ask"}\n')
            backend.stdin.flush()

        def mapped(window):
            return window.get_attributes().map_state == X.IsViewable

        activate()
        wait_until(conn, lambda: find_window(root, QUICK) is not None, "quick window")
        quick = find_window(root, QUICK)
        # The popup's client window may sit in a frame: the active window is either.
        frame_of = lambda w: w.query_tree().parent
        quick_active = lambda: active() in (quick.id, frame_of(quick).id)
        wait_until(conn, lambda: mapped(quick) and quick_active(), "quick window shown")
        activate()
        wait_until(conn, lambda: not mapped(quick), "quick window hidden")

        shown = []
        for _ in range(rounds):
            time.sleep(0.2)
            start = time.monotonic()
            activate()
            wait_until(conn, lambda: mapped(quick) and quick_active(), "quick window shown")
            shown.append((time.monotonic() - start) * 1000)
            time.sleep(0.2)
            activate()
            wait_until(conn, lambda: not mapped(quick), "quick window hidden")
        percentiles("shortcut to popup" if x11 else "portal activation to popup", shown)

        captured = []
        for _ in range(max(1, rounds // 3)):
            if not mapped(quick):
                activate()
            wait_until(conn, lambda: mapped(quick), "quick window shown")
            time.sleep(0.3)
            where = control(control_socket, {"op": "window", "label": "quick"})
            rect = control(control_socket, {"op": "eval", "label": "quick",
                                            "js": "JSON.stringify(document.getElementById('shot').getBoundingClientRect())"})
            button = json.loads(rect["value"])
            x = int(where["x"] + button["x"] + button["width"] / 2)
            y = int(where["y"] + button["y"] + button["height"] / 2)
            xtest.fake_input(conn, X.MotionNotify, x=x, y=y)
            conn.sync()
            time.sleep(0.1)
            start = time.monotonic()
            xtest.fake_input(conn, X.ButtonPress, 1)
            xtest.fake_input(conn, X.ButtonRelease, 1)
            conn.flush()
            # What the user sees: the overlay's window viewable and the dimmed photograph on the
            # screen (the control channel's "visible" is true as soon as the window is asked to show).
            wait_until(conn, overlay_shows_photograph, "overlay showing the photograph")
            captured.append((time.monotonic() - start) * 1000)
            # Its page up with the photograph and the keyboard focus, then Escape cancels, as the
            # user would.
            wait_until(conn, lambda: control(control_socket, {"op": "window", "label": "capture"}).get("focused")
                       and control(control_socket, {"op": "eval", "label": "capture", "js":
                                   "document.getElementById('bg').complete && document.getElementById('bg').naturalWidth > 0"}).get("value"),
                       "overlay page ready")
            escape = conn.keysym_to_keycode(XK.string_to_keysym("Escape"))
            xtest.fake_input(conn, X.KeyPress, escape)
            xtest.fake_input(conn, X.KeyRelease, escape)
            conn.flush()
            wait_until(conn, lambda: not control(control_socket, {"op": "window", "label": "capture"}).get("exists"),
                       "overlay closed")
            # A cancelled capture brings the popup back for the next round.
            wait_until(conn, lambda: mapped(quick), "quick window back")
        percentiles("click to overlay" + ("" if x11 else " through the portal"), captured)
    finally:
        for proc in (app, frontend):
            if proc:
                proc.terminate()
                proc.wait()
        backend.stdin.close()
        backend.terminate()
        backend.wait()


if __name__ == "__main__":
    main()
