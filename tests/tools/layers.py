#!/usr/bin/env python3
"""Checks that the program's sources call downwards only.

A file depends on every file under SRC_DIR that it includes, with quotes or in angle brackets: that is
how a header-only module (inline functions and classes, no object file) takes part. When object files
are given, a source file also depends on every source file whose object file defines a symbol that its
own object file uses: that catches a function declared in one header but defined in another module's
source. The check fails on any cycle among files, on a file in a folder without a rank, and on a file
that includes or calls into one of a higher folder: core < system < audio, widgets < forms < the
window's own files in src/. Every module takes part, whether anything includes it or not.
It prints the modules (a header and its source file) layer by layer, bottom first.

    layers.py SRC_DIR [OBJECT_DIR]
"""

import os
import re
import subprocess
import sys

# The rank of each folder; a file may include files of its own rank or below. audio and widgets
# share a rank and must not include each other.
FOLDER_RANKS = {"platform/core": 0, "platform/system": 1, "platform/audio": 2, "platform/widgets": 2,
                "platform/forms": 3, "": 4}
# Includes with quotes or angle brackets; quoted ones are looked for beside the file first.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)


def module_of(path):
    return os.path.splitext(path)[0]


def folder_of(module):
    return os.path.dirname(module)


def source_files(src):
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(root, name), src)


def strip(text, keep_strings=False):
    """The text with its comments blanked, and the contents of its string and character literals unless
    keep_strings; every line stays where it was."""
    out, i, n = [], 0, len(text)

    def blank(s):
        return re.sub(r"[^\n]", " ", s)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(blank(text[i:j]))
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text[i:j]))
        elif c in "\"'":
            word = re.search(r"[\w.']*$", text[max(0, i - 64):i]).group(0)
            if c == "'" and word[:1].isdigit():  # a digit separator: 1'000
                out.append(c)
                i += 1
                continue
            if c == '"' and word in ("R", "u8R", "uR", "UR", "LR"):
                delimiter = text[i + 1:text.find("(", i)]
                j = text.find(")" + delimiter + '"', i)
                j = n if j < 0 else j + len(delimiter) + 2
            else:
                j = i + 1
                while j < n and text[j] not in (c, "\n"):
                    j += 2 if text[j] == "\\" else 1
                j = min(j + 1, n)
            out.append(text[i:j] if keep_strings else c + blank(text[i + 1:j - 1]) + c)
        else:
            out.append(c)
            j = i + 1
        i = j
    return "".join(out)


def include_edges(src, files, texts):
    edges = set()
    for path in files:
        text = strip(texts[path], keep_strings=True)
        for match in INCLUDE.finditer(text):
            quoted, angled = match.groups()
            if quoted:
                candidates = [os.path.normpath(os.path.join(os.path.dirname(path), quoted)), quoted]
            else:
                candidates = [angled]  # the program's include directory is SRC_DIR
            resolved = next((c for c in candidates if c in files), None)
            if resolved is None:
                continue  # a system, library, generated or test header
            line = text.count("\n", 0, match.start()) + 1
            edges.add((path, resolved, f"{path}:{line} includes {resolved}"))
    return edges


def symbols(obj):
    """The strong symbols an object file defines, and the symbols it uses."""
    out = subprocess.run(["nm", "-C", obj], capture_output=True, text=True, check=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        if line.startswith(" ") and line.split(None, 1)[0] == "U":
            used.add(line.split(None, 1)[1])
        elif not line.startswith(" "):
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] in ("T", "D", "B", "R"):
                defined.add(parts[2])
    return defined, used


def symbol_edges(src, files, objects):
    modules = {module_of(f) for f in files}
    found = {}
    for root, _, names in os.walk(objects):
        for name in names:
            if not name.endswith(".cpp.o"):
                continue
            path = os.path.join(root, name)
            # .../taktowik_platform.dir/src/platform/forms/Form.cpp.o -> platform/forms/Form
            marker = ".dir" + os.sep + "src" + os.sep
            if marker not in path:
                continue
            module = path.rsplit(marker, 1)[1][: -len(".cpp.o")]
            if module in modules:
                found[module] = symbols(path)
    definer = {}
    for module, (defined, _) in found.items():
        for symbol in defined:
            definer[symbol] = module
    edges = set()
    for module, (_, used) in found.items():
        for symbol in used:
            target = definer.get(symbol)
            if target is not None and target != module:
                edges.add((module + ".cpp", target + ".cpp", f"{module}.cpp calls {symbol} of {target}.cpp"))
    return edges, len(found)


def cycles(nodes, graph):
    """Tarjan's strongly connected components with more than one module."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in graph.get(node, ()):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def layers(modules, edges):
    """The modules by level, each one above the highest module whose files its files use. A header that
    only declares what another module implements (SoundOutput.h, implemented by StreamOutput) may put
    the two modules on one level."""
    graph = {}
    for a, b, _ in edges:
        if module_of(a) != module_of(b):
            graph.setdefault(module_of(a), set()).add(module_of(b))
    depth = {}

    def level(node):
        if node not in depth:
            depth[node] = 0  # while it is being placed: the pair above counts its partner as level 0
            depth[node] = 1 + max((level(t) for t in graph.get(node, ())), default=-1)
        return depth[node]

    result = {}
    for module in sorted(modules):
        result.setdefault(level(module), []).append(module)
    return [sorted(result[d]) for d in sorted(result)]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    src = sys.argv[1]
    files = set(source_files(src))
    texts = {}
    for path in files:
        with open(os.path.join(src, path), encoding="utf-8") as f:
            texts[path] = f.read()
    edges = include_edges(src, files, texts)
    if len(sys.argv) == 3:
        calls, objects = symbol_edges(src, files, sys.argv[2])
        if objects == 0:
            print(f"no object files of {src} under {sys.argv[2]}", file=sys.stderr)
            return 2
        edges |= calls
    nodes = files
    graph = {}
    for a, b, _ in edges:
        graph.setdefault(a, set()).add(b)

    failed = False
    for folder in sorted({folder_of(module_of(f)) for f in files} - set(FOLDER_RANKS)):
        failed = True
        print(f"folder without a rank: {folder}")
    for component in cycles(nodes, graph):
        failed = True
        print("cycle among: " + ", ".join(component))
        for a, b, why in sorted(edges):
            if a in component and b in component:
                print("    " + why)
    for a, b, why in sorted(edges):
        a, b = module_of(a), module_of(b)
        rank_a, rank_b = FOLDER_RANKS.get(folder_of(a)), FOLDER_RANKS.get(folder_of(b))
        if rank_a is None or rank_b is None:
            continue  # reported above
        if rank_b > rank_a or (rank_a == rank_b and folder_of(a) != folder_of(b)):
            failed = True
            print(f"upwards or sideways: {why}")
    if failed:
        return 1
    for number, layer in enumerate(layers({module_of(f) for f in files}, edges)):
        print(f"{number}: " + " ".join(layer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
