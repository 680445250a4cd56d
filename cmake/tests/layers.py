#!/usr/bin/env python3
"""The layering check: no source file includes a header of a higher tier, nor another
component's private src/ header.

The tiers, lowest first, are the ones README.md names; a folder's tier is the first prefix of its
path in TIERS. An include is resolved as the compiler would find it in this tree: beside the
including file, else any file of the tree whose path ends with the included path (the including
file's own component first, then the lowest tier that has one), else a header generated from a
.vidl file of that name. Anything else is a system or third-party header.

    layers.py ROOT             check the tree at ROOT; exit 1 with one line per fault
    layers.py --self-test      check that a made-up upward include and a private one are found
                               (in memory: nothing is written)
"""
import os
import re
import sys

# (tier name, path prefixes). Order is the order of the tiers.
TIERS = [
    ("platform", ["platform/", "tools/idlgen/"]),
    ("vltbase", ["vltbase/"]),
    ("core / server / services", ["core/", "server/", "services/", "protocol/"]),
    ("behaviours", ["VeltranePlugins/VeltraneBehaviors/", "bars/"]),
    ("policy", ["policy/"]),
    ("plug-ins", ["plugins/", "webparts/"]),
    ("programs", ["programs/", "shell/", "tools/", "bench/"]),
]
# Folders that stand on a higher tier than their path says, and why.
PLACED = {
    # The data plug-ins' SQL helpers stand on the data server's interfaces.
    "vltbase/data/": "core / server / services",
}
# Single includes allowed to run up, and why.
ALLOWED = {
    # The data engine's tests run the general plug-in's own schema statements, never a copy.
    ("platform/ado/tests/core_schema.h", "plugins/general/schema.h"),
}
SKIP_DIRS = {".git", "build", "node_modules"}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def tier_of(path):
    for prefix, name in PLACED.items():
        if path.startswith(prefix):
            return [t for t, _ in TIERS].index(name)
    for i, (_, prefixes) in enumerate(TIERS):
        if any(path.startswith(p) for p in prefixes):
            return i
    return None


def component_of(path):
    """The folder that owns a file's private headers: the part before its "src/" or "include/"."""
    parts = path.split("/")
    for i, p in enumerate(parts):
        if p in ("src", "include", "tests"):
            return "/".join(parts[:i])
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def private_owner(path):
    """The component whose private src/ folder holds the file, else None."""
    parts = path.split("/")
    if "src" in parts:
        return "/".join(parts[: parts.index("src")])
    return None


def scan(root):
    """Every source file of the tree (path -> text) and the .vidl files by stem."""
    files, vidl = {}, {}
    for d, dirs, names in os.walk(root):
        dirs[:] = [x for x in dirs if x not in SKIP_DIRS and not x.startswith("build")]
        for n in names:
            rel = os.path.relpath(os.path.join(d, n), root).replace(os.sep, "/")
            if SOURCE.search(n):
                with open(os.path.join(d, n), encoding="utf-8", errors="replace") as fh:
                    files[rel] = fh.read()
            elif n.endswith(".vidl"):
                vidl.setdefault(n[:-5], []).append(rel)
    return files, vidl


def check(files, vidl):
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)
    faults = []
    for f, text in sorted(files.items()):
        mine = tier_of(f)
        if mine is None:
            continue
        for inc in INCLUDE.findall(text):
            target = resolve(f, inc, files, by_name, vidl)
            if target is None or (f, target) in ALLOWED:
                continue
            theirs = tier_of(target)
            if theirs is not None and theirs > mine:
                faults.append(f"{f}: includes {inc} ({target}), tier {TIERS[theirs][0]} above {TIERS[mine][0]}")
            owner = private_owner(target)
            if owner is not None and not f.startswith(owner + "/"):
                faults.append(f"{f}: includes {inc} ({target}), a private header of {owner}")
    return faults


def resolve(f, inc, files, by_name, vidl):
    beside = os.path.normpath(os.path.join(os.path.dirname(f), inc)).replace(os.sep, "/")
    if beside in files:
        return beside
    candidates = [c for c in by_name.get(os.path.basename(inc), []) if c == inc or c.endswith("/" + inc)]
    if not candidates:
        stem = re.sub(r"(_i)?\.h$", "", os.path.basename(inc))
        candidates = vidl.get(stem, []) if "/" not in inc else []
    if not candidates:
        return None
    own = component_of(f)
    for c in candidates:
        if c.startswith(own + "/"):
            return c
    return min(candidates, key=lambda c: (tier_of(c) if tier_of(c) is not None else -1, c))


def self_test():
    files = {
        "platform/com/include/com/com.h": "",
        "VeltranePlugins/VeltraneBehaviors/include/behaviors/services.h": "",
        "policy/src/common/records.h": "",
        "policy/src/list/list.cpp": '#include "common/records.h"\n',
        "core/page/page.cpp": '#include "com/com.h"\n#include "behaviors/services.h"\n#include "VeltranePolicy.h"\n',
        "plugins/feed/ui/view.cpp": '#include "policy/src/common/records.h"\n#include "behaviors/services.h"\n',
    }
    vidl = {"VeltranePolicy": ["policy/VeltranePolicy.vidl"]}
    faults = check(files, vidl)
    expected = [
        "core/page/page.cpp: includes behaviors/services.h",
        "core/page/page.cpp: includes VeltranePolicy.h",
        "plugins/feed/ui/view.cpp: includes policy/src/common/records.h",
    ]
    if len(faults) != len(expected) or not all(any(x.startswith(e) for x in faults) for e in expected):
        print("self-test: expected", expected, "got", faults)
        return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    faults = check(*scan(sys.argv[1] if len(sys.argv) > 1 else "."))
    for x in faults:
        print(x)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
