#!/usr/bin/env python3
"""Fails when a file of the library includes a header of a layer above its own.

Usage: check_layers.py [--root REPO] [--layers FILE]
       check_layers.py --self-test

Every C/C++ file under src/ and include/kestrav/ is read; each include that resolves to a
file of the tree (as the compiler would find it: the including file's folder first for
quoted names, then include/, then src/) is checked against tools/layers.txt. Includes
that resolve nowhere in the tree are system headers or out of scope, and are skipped.
"""

import argparse
import io
import os
import re
import sys
import tempfile
from contextlib import redirect_stdout

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class TableError(Exception):
    """A line of the layer table that cannot be read."""


class Layers:
    def __init__(self, path, shown=None):
        self.entries = []  # (pattern, layer number, layer name)
        number, name = None, None
        shown = shown or path
        with open(path, encoding="utf-8") as f:
            for lineno, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                words = line.split()
                where = f"{shown}:{lineno}"
                if words[0] == "layer":
                    if len(words) < 3 or not words[1].isdigit():
                        raise TableError(f"{where}: expected 'layer N NAME'")
                    number, name = int(words[1]), " ".join(words[2:])
                    continue
                if number is None or len(words) != 1:
                    raise TableError(f"{where}: expected one path after a 'layer' line")
                pattern = words[0]
                # A folder ends in "/" or "/*"; anything else names one file. A bare name
                # such as "crypto/evp/pkey" would hold part of a folder: a module is a folder.
                if not pattern.endswith(("/", "/*")) and not pattern.endswith(SOURCE_SUFFIXES):
                    raise TableError(f"{where}: {pattern} is neither a folder (DIR/ or DIR/*) "
                                     f"nor a source file")
                if any(pattern == e[0] for e in self.entries):
                    raise TableError(f"{where}: {pattern} is already in a layer")
                self.entries.append((pattern, number, name))

    def find(self, logical):
        """Layer (number, name) of a path relative to src/ or 'kestrav/NAME'; None if unmapped."""
        best = None
        for pattern, number, name in self.entries:
            if pattern.endswith("/*"):
                folder = pattern[:-1]
                matches = logical.startswith(folder) and "/" not in logical[len(folder):]
                length = len(folder)
            elif pattern.endswith("/"):
                matches = logical.startswith(pattern)
                length = len(pattern)
            else:
                matches = logical == pattern
                length = len(pattern)
            if matches and (best is None or length > best[0]):
                best = (length, number, name)
        return None if best is None else best[1:]


def logical_name(path, src, include):
    """Name used in the layer table, or None for a file outside the library's two roots."""
    for root in (src, include):
        rel = os.path.relpath(path, root)
        if not rel.startswith(".."):
            return rel.replace(os.sep, "/")
    return None


def resolve(including, quote, name, src, include):
    candidates = [os.path.dirname(including)] if quote == '"' else []
    candidates += [include, src]
    for base in candidates:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


def source_files(src, include):
    roots = [src, os.path.join(include, "kestrav")]
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(folder, f)


def check(root, layers_path):
    """Returns the list of problems, each one printable line."""
    table = os.path.relpath(layers_path, root)
    try:
        layers = Layers(layers_path, table)
    except TableError as e:
        return [str(e)]
    src = os.path.join(root, "src")
    include = os.path.join(root, "include")
    if not os.path.isdir(src):
        return [f"{src}: no such folder"]
    problems = []
    scanned = [os.path.normpath(p) for p in source_files(src, include)]
    for path in scanned:
        shown = os.path.relpath(path, root)
        own = layers.find(logical_name(path, src, include))
        if own is None:
            problems.append(f"{shown}: unmapped file: give its module a layer in {table}")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                target = resolve(path, m.group(1), m.group(2), src, include)
                if target is None:
                    continue
                logical = logical_name(target, src, include)
                if logical is None:
                    continue
                theirs = layers.find(logical)
                spelled = m.group(1) + m.group(2) + ('>' if m.group(1) == '<' else '"')
                if theirs is None:
                    # A scanned file reports itself as unmapped; say it here only for others.
                    if target not in scanned:
                        problems.append(f"{shown}:{lineno}: includes {spelled}, "
                                        f"which no layer in {table} holds")
                    continue
                if theirs[0] > own[0]:
                    problems.append(f"{shown}:{lineno}: includes {spelled} "
                                    f"(layer {theirs[0]}, {theirs[1]}) "
                                    f"from layer {own[0]} ({own[1]})")
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="repository root")
    parser.add_argument("--layers", default=os.path.join(here, "layers.txt"))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test(args.layers)
    problems = check(os.path.abspath(args.root), args.layers)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s)")
        return 1
    print("check_layers: every include goes to the same layer or below")
    return 0


# Each case: a small tree (path -> text) and the problems expected, as (file, line or None)
# where None marks an unmapped file. Clean trees expect nothing, so a checker that flags
# everything fails as surely as one that flags nothing.
SELF_TEST_CASES = [
    ("own layer, lower layers, system and unknown headers", {
        "src/platform/platform.h": "#include <cstddef>\n",
        "src/crypto/crypto.h": '#include <kestrav/crypto.h>\n',
        "src/crypto/mem.cpp": '#include "crypto/crypto.h"\n#include "platform/platform.h"\n'
                              '#include "generated_elsewhere.h"\n#include <cstdio>\n',
        "src/crypto/err/internal.h": "",
        "src/crypto/err/queue.cpp": '#include "internal.h"\n',
        "src/crypto/pkey/pkey.cpp": '#include "crypto/evp/evp.h"\n#include "crypto/bn/bn.h"\n',
        "src/crypto/evp/evp.h": "",
        "src/crypto/bn/bn.h": "",
        "include/kestrav/export.h": "",
        "include/kestrav/crypto.h": "#include <kestrav/export.h>\n",
    }, set()),
    ("upward include by path and by public name", {
        "src/crypto/mem.cpp": '#include <cstring>\n#include "ssl/ssl.h"\n#include <kestrav/ssl.h>\n',
        "src/ssl/ssl.h": "",
        "include/kestrav/ssl.h": "",
    }, {("src/crypto/mem.cpp", 2), ("src/crypto/mem.cpp", 3)}),
    ("upward include through a relative path", {
        "src/crypto/bio/file.cpp": '#include "../rand/rand.h"\n',
        "src/crypto/rand/rand.h": "",
    }, {("src/crypto/bio/file.cpp", 1)}),
    ("longest entry decides: crypto/* holds only the files directly in crypto/", {
        "src/crypto/mem.cpp": '#include "crypto/bn/bn.h"\n#include "crypto/ex_data.h"\n',
        "src/crypto/ex_data.h": "",
        "src/crypto/bn/bn.h": "",
        "src/crypto/err/strings.cpp": '#include "crypto/objects/names.h"\n'
                                      '#include "crypto/oid_text/oid_text.h"\n',
        "src/crypto/objects/names.h": "",
        "src/crypto/oid_text/oid_text.h": "",
    }, {("src/crypto/mem.cpp", 1), ("src/crypto/err/strings.cpp", 2)}),
    ("a file entry holds that file only, not others that start with its name", {
        "src/shared.cpp": '#include "ssl/ssl.h"\n',
        "src/shared.cpp.inc": "",
        "src/ssl/ssl.h": "",
    }, {("src/shared.cpp.inc", None)}),
    ("a table line naming part of a folder", {
        "tools/layers.txt": "layer 0 platform\nplatform/\nlayer 3 digests\ncrypto/evp/\n"
                            "layer 6 keys\ncrypto/evp/pkey\n",
        "src/platform/platform.h": "",
    }, {("tools/layers.txt", 6)}),
    ("public header including a higher public header", {
        "include/kestrav/crypto.h": "#include <kestrav/x509.h>\n",
        "include/kestrav/x509.h": "",
    }, {("include/kestrav/crypto.h", 1)}),
    ("a new module without a layer", {
        "src/crypto/newmod/newmod.cpp": '#include "crypto/crypto.h"\n',
        "src/crypto/crypto.h": "",
        "src/crypto/CMakeLists.txt": "",
    }, {("src/crypto/newmod/newmod.cpp", None)}),
]


def self_test(layers_path):
    failures = 0
    for title, files, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "src"), exist_ok=True)
            # A case may bring its own table; the others are checked against the real one.
            table = os.path.join(root, "tools", "layers.txt")
            out = io.StringIO()
            with redirect_stdout(out):
                status = main(["--root", root,
                               "--layers", table if os.path.isfile(table) else layers_path])
        found = set()
        for line in out.getvalue().splitlines()[:-1]:
            m = re.match(r"^([^:]+):(?:(\d+):)? ", line)
            if m:
                found.add((m.group(1), int(m.group(2)) if m.group(2) else None))
        if found != expected or status != (1 if expected else 0):
            failures += 1
            print(f"FAIL {title}: exit {status}, expected {sorted(expected, key=str)}, "
                  f"got:\n{out.getvalue()}")
    print(f"check_layers self-test: {len(SELF_TEST_CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
