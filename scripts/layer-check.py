#!/usr/bin/env python3
"""Reads every #include "..." under src/ and tools/ and fails, naming the file
and line, on any include the table below does not allow.

A room is a folder of src/ (a feature's windows, <feature>/ui, are a room of
their own). Every include points down: a room may include itself and the
rooms listed for it, nothing else. That nothing outside ui/ folders and
widgets/ uses QtWidgets needs no rule here: the core library is not compiled
against QtWidgets at all.

Usage: layer-check.py [--self-test] [SOURCE_ROOT]   (default: this script's tree)
--self-test first proves that the table refuses the arrows that must never
come back (core into windows, pages into the shell, a store into a feature).
"""
import os
import re
import sys

# Floors 1-3: the ground floor, the settings store, the data layer, the log.
LOW = ["base", "config", "data/fb", "data", "log"]
# Floor 4: the features. Each uses floors 1-3, not one another.
FEATURES = ["portal", "dbupdate", "update", "signing", "maintenance", "mail", "online"]

ALLOWED = {
    # room          may include (besides itself)
    "base":         [],                         # UserPrompt, start-up values, program versions, IZQDoc
    "config":       ["base"],                   # registry, keys, secrets, deployment settings
    "data/fb":      ["base"],                   # the Firebird layer
    "data":         ["base", "config", "data/fb"],
    "log":          ["base", "config"],         # the activity log and its sinks
    **{feature: LOW for feature in FEATURES},
    # The update replaces the signature library's files, so it stops and
    # restarts the library through the signing feature's entry points.
    "update":       LOW + ["signing"],
    # The settings feature sits above the features whose settings it saves.
    "settings":     LOW + ["portal"],
    "host":         ["base", "log"],            # host messages, bus, links, document registry
    "app":          LOW + FEATURES + ["settings", "host"],
    # The headless program: the exchange without a window, on the same
    # start-up pieces (signals, version gate) as the window.
    "service":      LOW + FEATURES + ["app"],
    # Windows. The shared widgets use nothing above the ground floor; a page
    # uses its own feature, floors 1-3 and the widgets, never the shell.
    "widgets":      ["base"],
    **{f"{feature}/ui": LOW + ["widgets", feature] for feature in FEATURES + ["data"]},
    # The settings page holds the connection, organisation and mail pages.
    "settings/ui":  LOW + ["widgets", "settings", "data/ui", "mail", "mail/ui"],
    # The main window, tray and program start: everything but the service.
    "app/ui":       LOW + FEATURES + ["settings", "host", "app", "widgets"]
                    + [f"{feature}/ui" for feature in FEATURES + ["data", "settings"]],
    "main.cpp":     ["data/fb", "app", "app/ui", "service"],
    # Command-line programs and the portal simulator: the core, no windows.
    "tools":        LOW + FEATURES,
}


WINDOWS = [room for room in ALLOWED if room.endswith("/ui") or room == "widgets"]
PAGES = [room for room in WINDOWS if room not in ("widgets", "app/ui")]

# Arrows the table must refuse, beyond the general rules checked below.
REFUSED = [
    ("config", "portal"), ("config", "update"), ("config", "settings"), ("data", "update"),
    ("data", "portal"), ("log", "host"), ("maintenance", "host"), ("maintenance", "app"),
    ("online", "app"), ("portal", "settings"), ("widgets", "host"), ("widgets", "app"),
    ("host", "app"), ("app", "service"), ("tools", "app"), ("tools", "service"),
]


def self_test():
    """Faults of the table itself: an arrow it would let through."""
    faults = []
    core = [room for room in ALLOWED if room not in WINDOWS and room != "main.cpp"]
    for room in core:
        faults += [f"core room {room} may include windows of {other}" for other in ALLOWED[room] if other in WINDOWS]
    for page in PAGES:
        faults += [f"page room {page} may include the shell {other}"
                   for other in ALLOWED[page] if other in ("app", "app/ui", "host", "service")]
    faults += [f"{room} may include {other}" for room, other in REFUSED if other in ALLOWED[room]]
    # The rooms of one floor may not include one another both ways.
    faults += [f"{room} and {other} include each other" for room in ALLOWED for other in ALLOWED[room]
               if other in ALLOWED and room in ALLOWED[other]]
    return faults


def room_of(rel):
    """The room of a path relative to src/ ("online/ui/X.cpp" -> "online/ui")."""
    parts = rel.split("/")
    if len(parts) == 1:
        return rel
    if len(parts) > 2 and parts[1] in ("ui", "fb"):
        return parts[0] + "/" + parts[1]
    return parts[0]


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root):
    src = os.path.join(root, "src")
    tools = os.path.join(root, "tools")
    faults = []
    for top, room_for in ((src, lambda rel: room_of(rel)), (tools, lambda rel: "tools")):
        for folder, _, names in sorted(os.walk(top)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, top).replace(os.sep, "/")
                room = room_for(rel)
                shown = os.path.relpath(path, root)
                if room not in ALLOWED:
                    faults.append(f"{shown}:1: room '{room}' has no row in the layer table")
                    continue
                with open(path, encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if os.path.isfile(os.path.join(src, target)):
                            other = room_of(target)
                        elif os.path.isfile(os.path.join(folder, target)) or os.path.isfile(
                                os.path.join(tools, target)):
                            other = room  # a tool's own header
                        else:
                            faults.append(f"{shown}:{number}: \"{target}\" is not a header of src/ or tools/")
                            continue
                        if other != room and other not in ALLOWED[room]:
                            faults.append(f"{shown}:{number}: {room} must not include \"{target}\" ({other})")
    return faults


def main():
    args = sys.argv[1:]
    testing = "--self-test" in args
    args = [arg for arg in args if arg != "--self-test"]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = self_test() if testing else []
    faults += check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer table in {os.path.abspath(__file__)}")
        return 1
    print("every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
