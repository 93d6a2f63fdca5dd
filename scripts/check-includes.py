#!/usr/bin/env python3
"""Checks that the module's includes follow its layer order.

    entry -> module -> device + rf -> mbn -> ccb -> host base -> platform

A layer may include its own headers and those of any layer below it. Nothing else is allowed but the
edges listed in EXCEPTIONS, each with the reason that forces it. The module sees the platform through
platform/win.h only and never includes sim/ or tools/.
Usage: scripts/check-includes.py   (exit status 1 and one line per broken edge when the rule is broken)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ("host", "ccb", "mbn", "device", "rf", "module")

# Higher ranks may include lower ones; device and rf share a rank but not each other's headers.
RANK = {"entry": 6, "module": 5, "device": 4, "rf": 4, "mbn": 3, "ccb": 2, "host base": 1, "platform": 0}

# The top of the module: the exported entry point and the interface record, and the files that only
# the loadable module links around them.
ENTRY = {"host/action_interface.h", "host/action_interface.cpp", "host/action_interface_record.h",
         "module/loadable_module.cpp"}

# (including file or folder, included header): why the edge is needed although the order forbids it.
EXCEPTIONS = {
    ("mbn/mbn_sinks.cpp", "device/current_device.h"):
        "the sinks find the published device to hand it a completion",
    ("mbn/mbn_sinks.cpp", "device/mbim_device.h"):
        "the sinks call the device's completion API",
    ("device/mbim_device.h", "rf/rf_channel.h"):
        "the device holds the RF channel records that rf/ decodes and replies from",
    ("device/request_dispatcher.cpp", "rf/rfci_reply.h"):
        "the dispatcher answers \"RFCI\" from the device's RF records",
    ("rf", "device/mbim_device.h"):
        "rf/ reads and stores the RF records the device holds",
    ("rf", "device/current_device.h"):
        "notifications and \"RFCI\" go to the published device's RF records",
    ("rf/event_notification.cpp", "device/vendor_service.h"):
        "a notification is matched against the vendor service the device opened",
    ("host/trace.h", "platform/wide_format.h"):
        "trace text goes through our own wide formatter, byte-identical on every target",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer a module file (path relative to the root, '/' separated) belongs to."""
    if path in ENTRY:
        return "entry"
    folder = path.split("/", 1)[0]
    if folder == "host":
        return "host base"
    if folder == "platform":
        return "platform"
    return folder if folder in FOLDERS else None


def allowed(source, header):
    folder = source.split("/", 1)[0]
    return (source, header) in EXCEPTIONS or (folder, header) in EXCEPTIONS


def main():
    # Headers of our own trees that an angle include could reach (not the module's to use).
    own_include_dirs = [ROOT, ROOT / "platform" / "include", ROOT / "sim" / "include"]
    broken = []
    used = set()
    for folder in FOLDERS:
        for file in sorted((ROOT / folder).glob("*")):
            if file.suffix not in (".h", ".cpp"):
                continue
            source = file.relative_to(ROOT).as_posix()
            src_layer = layer_of(source)
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, header = match.groups()
                where = f"{source}:{number}: {header}"
                if kind == "<":
                    if any((d / header).is_file() for d in own_include_dirs):
                        broken.append(f"{where}: a project header included as a system header")
                    continue
                for edge in ((source, header), (source.split("/", 1)[0], header)):
                    if edge in EXCEPTIONS:
                        used.add(edge)
                if header.split("/", 1)[0] == "platform" and header != "platform/win.h":
                    if not allowed(source, header):
                        broken.append(f"{where}: the module sees the platform through platform/win.h only")
                    continue
                dst_layer = layer_of(header)
                if dst_layer is None or (dst_layer != "platform" and not (ROOT / header).is_file()):
                    broken.append(f"{where}: not a header of the module (sim/ and tools/ are not its to use)")
                    continue
                if dst_layer == src_layer or RANK[dst_layer] < RANK[src_layer] or allowed(source, header):
                    continue
                broken.append(f"{where}: {src_layer} may not include {dst_layer}")
    # A listed edge that no longer exists is stale: drop it, so the list stays the truth.
    for edge in sorted(set(EXCEPTIONS) - used):
        broken.append(f"scripts/check-includes.py: the edge {edge[0]} -> {edge[1]} is listed but not used")
    for line in broken:
        print(line)
    if broken:
        print(f"check-includes: {len(broken)} broken edge(s); see the rule at the top of this script")
        return 1
    print("check-includes: every include of the module follows its layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
