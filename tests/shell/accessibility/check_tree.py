#!/usr/bin/python3
"""What a screen reader finds in the real window, read from the real AT-SPI tree.

Run by run.sh on a private X display and a private session bus: starts tamberlo-app from the
given folder, waits for it in the accessibility registry, checks the tree and one announced
status change, and exits 0 only when every check holds (each failure is printed).
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def find_app(timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for child in app:
                    if child is not None and child.name == "Tamberlo" and child.getRoleName() == "frame":
                        return child
            except GLib.Error:
                pass
        time.sleep(0.2)
    return None


def all_nodes(root):
    return pyatspi.findAllDescendants(root, lambda node: True)


def by_role_and_name(nodes, role, name):
    return [n for n in nodes if n.getRoleName() == role and n.name == name]


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def main():
    bin_dir = sys.argv[1]
    app = subprocess.Popen([os.path.join(bin_dir, "tamberlo-app")])
    try:
        window = find_app(30)
        check(window is not None, "the window \"Tamberlo\" is in the accessibility tree")
        if window is None:
            return
        nodes = all_nodes(window)

        for name in ("Cut", "Fade", "Choose Picture or Movie…", "Save Up Next as Card", "Grab Still", "Record Loop"):
            check(len(by_role_and_name(nodes, "push button", name)) == 1, f"one button named \"{name}\" (no '&' in it)")
        menus = [n.name for n in nodes if n.getRoleName() == "menu item" or n.getRoleName() == "menu"]
        check({"File", "Camera", "Help"} <= set(menus), f"the menus File, Camera and Help ({menus})")

        combos = [n for n in nodes if n.getRoleName() == "combo box"]
        labels = sorted(name for combo in combos for name in labelled_by(combo))
        check("Capture" in labels, f"the camera picker is labelled \"Capture\" ({labels})")
        check("Length" in labels, f"the length picker is labelled \"Length\" ({labels})")
        caption = [n for n in nodes if n.getRoleName() == "text" and n.name == "Caption"]
        check(len(caption) == 1, "the caption field is named \"Caption\"")

        previews = {n.name: n.description for n in nodes if n.name in ("Up Next (same as On Air)", "Up Next", "On Air")}
        check("On Air" in previews, f"an \"On Air\" preview ({sorted(previews)})")
        on_air = previews.get("On Air", "")
        check("Hello from Tamberlo" in on_air, f"On Air says what it shows: \"{on_air}\"")

        # The grid's tiles are list items named as a person says them: the camera, then the
        # starter cards by number.
        grids = [n for n in nodes if n.name == "Saved cards"]
        check(len(grids) == 1, f"one grid named \"Saved cards\" ({[g.getRoleName() for g in grids]})")
        tiles = [child.name for grid in grids[:1] for child in grid if child is not None and child.getRoleName() == "list item"]
        check(tiles[:3] == ["Camera", "Card 1", "Card 2"], f"the tiles are named \"Camera\", \"Card 1\", … ({tiles[:4]})")

        statuses = [n for n in nodes if n.getRoleName() == "status bar"]
        check(len(statuses) >= 3, f"the status texts are status bars ({len(statuses)})")

        # A status change reaches the reader: Grab Still changes the capture row's status, to
        # "No camera found" here, or to its countdown where a camera is plugged in.
        heard = []

        def listen(event):
            if event.source is not None and event.source.getRoleName() == "status bar" and event.source.name:
                heard.append(event.source.name)
                pyatspi.Registry.stop()

        def grab_still():
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            try:
                bus.call_sync("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo", "org.tamberlo.Tamberlo", "GrabStill",
                              None, None, Gio.DBusCallFlags.NONE, 10000, None)
            except GLib.Error:
                pass  # refused: no camera, which is the point
            return False

        pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-name")
        GLib.timeout_add(300, grab_still)
        GLib.timeout_add(10000, lambda: pyatspi.Registry.stop() or False)
        pyatspi.Registry.start()
        check(len(heard) > 0, f"a status change is announced ({heard})")

        # A Cut is announced whatever has the focus: a notification appears (Orca speaks the
        # "showing" of a notification) named "On Air: …" with what the call sees now.
        announced = []

        def listen_announcement(event):
            source = event.source
            if event.detail1 == 1 and source is not None and source.getRoleName() == "notification":
                announced.append(source.name)
                if "Heard on air" in source.name:
                    pyatspi.Registry.stop()

        def call(method, *args):
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            parameters = GLib.Variant("(s)", args) if args else None
            bus.call_sync("org.tamberlo.Tamberlo", "/org/tamberlo/Tamberlo", "org.tamberlo.Tamberlo", method,
                          parameters, None, Gio.DBusCallFlags.NONE, 10000, None)

        def cut():
            call("SetCaption", "Heard on air")
            call("Cut")
            return False

        pyatspi.Registry.registerEventListener(listen_announcement, "object:state-changed:showing")
        GLib.timeout_add(300, cut)
        GLib.timeout_add(10000, lambda: pyatspi.Registry.stop() or False)
        pyatspi.Registry.start()
        check(any(name.startswith("On Air: ") and "Heard on air" in name for name in announced),
              f"the Cut is announced as a notification \"On Air: …\" ({announced})")
        focused = [n for n in all_nodes(window) if n.getState().contains(pyatspi.STATE_FOCUSED)]
        check(all(n.getRoleName() != "notification" for n in focused), "the announcement does not take the focus")
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()


if __name__ == "__main__":
    main()
    sys.exit(1 if failures else 0)
