#!/usr/bin/env python3
"""Checks that the program's sources call downwards only.

A file depends on every file under SRC_DIR that it includes, with quotes or in angle brackets: that is
how a header-only module (inline functions and classes, no object file) takes part. When object files
are given, a source file also depends on every source file whose object file defines a symbol that its
own object file uses: that catches a function declared in one header but defined in another module's
source. The check fails on any cycle among files, on a file in a folder without a rank, and on a file
that includes or calls into one of a higher folder: core < system < audio, widgets < forms < the
window's own files in src/. Every module takes part, whether anything includes it or not.

A module (a header and its source file) calls one above it only through a hook: a function of its own
that takes a function (a std::function, a function pointer, an alias of one) from the module above and
calls it, then or later. Every function taking a function that a file of another module calls must be
one of HOOKS; every hook must be called so, and README.md beside SRC_DIR, when there is one, must name
it. The calls are read from the sources, so calls of inline and of virtual functions count; the object
files, when given, add the calls they show. Neither Qt's signal connections nor the overrides of
virtual functions in a module above are followed.

It prints the modules layer by layer, bottom first, and each hook with the modules that call it.

    layers.py SRC_DIR [OBJECT_DIR]
"""

import bisect
import os
import re
import subprocess
import sys

# The rank of each folder; a file may include files of its own rank or below. audio and widgets
# share a rank and must not include each other.
FOLDER_RANKS = {"platform/core": 0, "platform/system": 1, "platform/audio": 2, "platform/widgets": 2,
                "platform/forms": 3, "": 4}
# The functions through which a module calls one above it: each takes a function from a module above
# and calls it, then or later. README.md names each of them.
HOOKS = {
    "CallHandler",  # core: runs the handler it is given (the window's), through the dispatcher
    "SetEventDispatcher",  # core: every handler runs through the application object's dispatcher
    "Clock::CreateAlarm",  # core: a timer's wake-up call
    "SetTimerHook",  # system: the sound output's beat schedule learns what each timer does
    "TTimer::SetOnTimer",  # system: a timer's handler, bound by the window's loader
    "TPicture::SetOnChange",  # widgets: a control redraws when its picture changes
    "TGraphicControl::SetOnClick",  # widgets: a picture's or label's click handler, bound by the loader
    "TComboBox::SetOnChange",  # widgets: a list's change handler, bound by the loader
    "TForm::SetOnCreate",  # forms: the window's creation handler, bound by the loader
    "RenderCore::SetRestNotifier",  # audio: the render core wakes the stream's keeper to rest
}
# Includes with quotes or angle brackets; quoted ones are looked for beside the file first.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|&&|\d[\w.']*|\S")
# Words before a name and its parenthesis that make it a call, not a declaration.
KEYWORDS = {"return", "new", "delete", "throw", "case", "else", "do", "goto", "co_return", "co_await", "co_yield",
            "sizeof", "alignof", "decltype", "noexcept", "typeid", "not", "and", "or", "if", "while", "for",
            "switch", "static_assert", "operator", "using", "typedef", "default", "auto"}
ACCESS = {"public", "protected", "private", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}
# A symbol that takes a function as an argument.
TAKES_FUNCTION = re.compile(r"\(.*(std::function<|\(\*\)\()")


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


def tokens_of(text):
    """The tokens of a file's code, without its comments, literals and preprocessor lines: (token, line)."""
    code = strip(text)
    code = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: re.sub(r"[^\n]", " ", m.group(0)), code,
                  flags=re.MULTILINE)
    starts = [m.end() for m in re.finditer("\n", code)]
    return [(m.group(0), bisect.bisect_right(starts, m.start()) + 1) for m in TOKEN.finditer(code)]


def is_name(token):
    return token[0].isalpha() or token[0] == "_"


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
    """The calls between the object files of modules: edges, and (caller, symbol, definer) of each."""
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
    edges, calls = set(), []
    for module, (_, used) in found.items():
        for symbol in used:
            target = definer.get(symbol)
            if target is not None and target != module:
                edges.add((module + ".cpp", target + ".cpp", f"{module}.cpp calls {symbol} of {target}.cpp"))
                calls.append((module, symbol, target))
    return edges, calls, len(found)


def matching(words, i, opening, closing):
    """The index of the word that closes the one at i."""
    depth = 0
    for j in range(i, len(words)):
        if words[j] == opening:
            depth += 1
        elif words[j] == closing:
            depth -= 1
            if depth == 0:
                return j
    return len(words) - 1


def split_arguments(toks):
    """A parenthesised list's tokens (without the parentheses), split at its top-level commas."""
    parts, part, depth = [], [], 0
    for t in toks:
        if t in "([{<":
            depth += 1
        elif t in ")]}>" and depth > 0:
            depth -= 1
        if t == "," and depth == 0:
            parts.append(part)
            part = []
        else:
            part.append(t)
    return parts + [part] if part else parts


def is_function_type(toks, aliases):
    """Whether the tokens of a type (a parameter, say) hold a function: a std::function, a function
    pointer or reference, or an alias of one."""
    for k, t in enumerate(toks):
        if t in aliases:
            return True
        if t == "function" and toks[k - 2:k] == ["std", "::"] and toks[k + 1:k + 2] == ["<"]:
            return True
        if t == "(":  # a declarator ( [Class::]* name ) ( ...
            m = k + 1
            while m + 1 < len(toks) and is_name(toks[m]) and toks[m + 1] == "::":
                m += 2
            if m < len(toks) and toks[m] in ("*", "&"):
                m += 1
                if m < len(toks) and is_name(toks[m]):
                    m += 1
                if toks[m:m + 2] == [")", "("]:
                    return True
    return False


def before_name(toks, i):
    """The index of the token before the name at i and its qualifiers (A::B::name), and the qualifiers."""
    j, qualifiers = i - 1, []
    while j >= 1 and toks[j] == "::" and is_name(toks[j - 1]):
        qualifiers.insert(0, toks[j - 1])
        j -= 2
    return j, qualifiers


def is_declaration(toks, i, enclosing_class):
    """Whether the name at i, followed by its parenthesis, declares or defines a function."""
    j, qualifiers = before_name(toks, i)
    if toks[i] == enclosing_class or (qualifiers and qualifiers[-1] == toks[i]):
        return True  # a constructor
    if j < 0:
        return False
    prev = toks[j]
    if j >= 1 and toks[j - 1] in (".", "->") and prev == "template":
        return False  # a call: object.template f<T>(...)
    return (is_name(prev) and prev not in KEYWORDS) or prev in (">", "*", "&", "&&", "~")


def statement_kind(toks):
    """What the statement opened by a brace is: ("class", name, bases), ("namespace", name, []) or
    ("block", None, [])."""
    k = 0
    if toks[:1] == ["template"] and toks[1:2] == ["<"]:
        k = matching(toks, 1, "<", ">") + 1
    head = toks[k:]
    if head[:1] in (["class"], ["struct"], ["union"]):
        colon = next((m for m, t in enumerate(head) if t == ":"), len(head))
        names = [t for t in head[1:colon] if is_name(t) and t not in ("final", "alignas")]
        bases = []
        for part in split_arguments(head[colon + 1:]):
            part_names = [t for t in (part[:part.index("<")] if "<" in part else part) if is_name(t)]
            if part_names:
                bases.append(part_names[-1])
        return ("class", names[-1] if names else None, bases)
    if head[:1] == ["namespace"]:
        return ("namespace", "::".join(t for t in head[1:] if is_name(t)), [])
    if head[:2] == ["extern", '"']:
        return ("namespace", "", [])
    return ("block", None, [])


class Scanner:
    """What the sources declare and call, read from their tokens."""

    def __init__(self, texts):
        self.tokens = {path: tokens_of(text) for path, text in texts.items()}
        self.words = {path: [t for t, _ in toks] for path, toks in self.tokens.items()}
        self.namespaces = {"(anonymous namespace)"}
        self.aliases = self.function_aliases()
        self.bases = {}
        self.declarations = []  # (qualified name, name, class, path, line) of each function taking a function
        for path in sorted(self.tokens):
            if path.endswith(".h"):
                self.scan_header(path)

    def function_aliases(self):
        """The names of types that hold a function: using X = std::function<...>, typedef R (*X)(...)."""
        aliases = set()
        while True:
            before = len(aliases)
            for words in self.words.values():
                for i, t in enumerate(words):
                    if t not in ("using", "typedef"):
                        continue
                    end = next((j for j in range(i, len(words)) if words[j] == ";"), len(words))
                    if t == "using" and i + 2 < len(words) and words[i + 2] == "=" and is_name(words[i + 1]):
                        rhs = words[i + 3:end]
                        plain = "(" in rhs and "decltype" not in rhs and "sizeof" not in rhs  # R(Args)
                        if plain or is_function_type(rhs, aliases):
                            aliases.add(words[i + 1])
                    elif t == "typedef" and is_function_type(words[i + 1:end], aliases):
                        body = words[i + 1:end]
                        star = next((m for m in range(len(body) - 1) if body[m] in "*&" and body[m - 1] == "("),
                                    None)
                        named = body[star + 1] if star is not None and is_name(body[star + 1]) else body[-1]
                        aliases.add(named)
            if len(aliases) == before:
                return aliases

    def scan_header(self, path):
        words, toks = self.words[path], self.tokens[path]
        stack, start = [], 0
        for i, t in enumerate(words):
            if t == "{":
                kind, name, bases = statement_kind(words[start:i])
                if kind == "class" and name:
                    self.bases.setdefault(name, set()).update(bases)
                if kind == "namespace" and name:
                    self.namespaces.update(name.split("::"))
                stack.append((kind, name))
                start = i + 1
            elif t == "}":
                if stack:
                    stack.pop()
                start = i + 1
            elif t == ";" or (t == ":" and i > 0 and words[i - 1] in ACCESS):
                start = i + 1
            elif (is_name(t) and words[i + 1:i + 2] == ["("] and t not in KEYWORDS
                  and (not stack or stack[-1][0] != "block")):
                cls = stack[-1][1] if stack and stack[-1][0] == "class" else None
                if not is_declaration(words, i, cls):
                    continue
                close = matching(words, i + 1, "(", ")")
                if any(is_function_type(p, self.aliases) for p in split_arguments(words[i + 2:close])):
                    scope = [n for kind, n in stack if kind == "class"]
                    qualified = "::".join(scope + before_name(words, i)[1] + [t])
                    self.declarations.append((qualified, t, scope[-1] if scope else None, path, toks[i][1]))

    def ancestors(self, cls):
        seen, todo = set(), [cls]
        while todo:
            c = todo.pop()
            if c not in seen:
                seen.add(c)
                todo.extend(self.bases.get(c, ()))
        return seen

    def types_of(self, variable, paths):
        """The types that a variable of this name is declared with in the given files."""
        found = set()
        for path in paths:
            words = self.words[path]
            for i, t in enumerate(words):
                if t != variable or i == 0 or words[i + 1:i + 2] not in ([";"], ["="], [","], [")"], ["("], ["{"]):
                    continue
                j = i - 1
                while j > 0 and words[j] in ("*", "&", "&&", "const"):
                    j -= 1
                if words[j] == ">":  # std::unique_ptr<Clock> clock: the type the template is of
                    depth, k = 0, j
                    while k > 0:
                        depth += {">": 1, "<": -1}.get(words[k], 0)
                        if depth == 0:
                            break
                        k -= 1
                    found.update(w for w in words[k:j] if is_name(w))
                elif words[j] == "auto" and words[i + 1] == "=":  # auto* combo = new TComboBox(...)
                    k = i + 2 + (words[i + 2:i + 3] == ["new"])
                    while k + 2 < len(words) and words[k + 1] == "::":
                        k += 2
                    found.add(words[k])
                elif is_name(words[j]) and words[j] not in KEYWORDS:
                    found.add(words[j])
        return found

    def calls(self, path, visible, module_files):
        """The calls in a file of functions taking a function that another module declares, in a header
        the file sees: (declaration, line)."""
        words, toks = self.words[path], self.tokens[path]
        by_name = {}
        for d in self.declarations:
            if d[3] in visible and module_of(d[3]) != module_of(path):
                by_name.setdefault(d[1], []).append(d)
        found = []
        for i, t in enumerate(words[:-1]):
            candidates = by_name.get(t)
            if not candidates:
                continue
            constructors = [d for d in candidates if d[1] == d[2]]
            made = words[i + 1] == ">" and words[i - 2:i] in (["make_unique", "<"], ["make_shared", "<"])
            if constructors and (words[i + 1] == "{" or made):
                candidates = constructors
            elif words[i + 1] != "(":
                continue
            if is_declaration(words, i, None):
                continue
            j, qualifiers = before_name(words, i)
            if qualifiers:
                named = [d for d in candidates if d[2] in qualifiers or d[2] is None]
                candidates = named or candidates
            elif j >= 1 and words[j] in (".", "->") and is_name(words[j - 1]) and len(candidates) > 1:
                types = set()
                for ty in self.types_of(words[j - 1], module_files):
                    types |= self.ancestors(ty)
                typed = [d for d in candidates if d[2] in types]
                candidates = typed or candidates
            found.extend((d, toks[i][1]) for d in candidates)
        return found

    def plain_name(self, symbol):
        """A demangled function symbol's name without its namespaces and parameters."""
        name, depth, parts, part = symbol.split("(", 1)[0], 0, [], ""
        for piece in re.split(r"(::|<|>)", name):
            depth += {"<": 1, ">": -1}.get(piece, 0)
            if piece == "::" and depth == 0:
                parts.append(part)
                part = ""
            else:
                part += piece
        parts.append(part)
        return "::".join(p for p in parts if p not in self.namespaces)


def closure(edges):
    """Every file that each file sees through its includes, itself among them."""
    graph = {}
    for a, b, why in edges:
        graph.setdefault(a, set()).add(b)
    seen = {}
    for start in graph:
        reached, todo = {start}, [start]
        while todo:
            for b in graph.get(todo.pop(), ()):
                if b not in reached:
                    reached.add(b)
                    todo.append(b)
        seen[start] = reached
    return seen


def hook_uses(files, texts, include, symbol_calls):
    """The calls from one module into another's functions that take a function: {name: [(caller, why)]},
    and the functions that take a function, declared in headers: {name: (path, line)}."""
    scanner = Scanner(texts)
    sees = closure(include)
    uses = {}
    for path in sorted(files):
        module_files = [f for f in files if module_of(f) == module_of(path)]
        for (qualified, _, _, header, header_line), line in scanner.calls(path, sees.get(path, {path}), module_files):
            why = f"{path}:{line} calls {qualified} ({header}:{header_line}), which takes a function"
            uses.setdefault(qualified, []).append((module_of(path), why))
    for caller, symbol, target in symbol_calls:
        name = scanner.plain_name(symbol)
        if TAKES_FUNCTION.search(symbol) and not any(c == caller for c, _ in uses.get(name, ())):
            uses.setdefault(name, []).append((caller, f"{caller}.cpp calls {symbol} of {target}.cpp"))
    declared = {d[0]: (d[3], d[4]) for d in scanner.declarations}
    return uses, declared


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
    include = include_edges(src, files, texts)
    edges, symbol_calls = set(include), []
    if len(sys.argv) == 3:
        calls, symbol_calls, objects = symbol_edges(src, files, sys.argv[2])
        if objects == 0:
            print(f"no object files of {src} under {sys.argv[2]}", file=sys.stderr)
            return 2
        edges |= calls
    graph = {}
    for a, b, _ in edges:
        graph.setdefault(a, set()).add(b)

    failed = False
    for folder in sorted({folder_of(module_of(f)) for f in files} - set(FOLDER_RANKS)):
        failed = True
        print(f"folder without a rank: {folder}")
    for component in cycles(files, graph):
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

    uses, declared = hook_uses(files, texts, include, symbol_calls)
    for name in sorted(uses):
        if name not in HOOKS:
            failed = True
            for _, why in sorted(uses[name]):
                print(f"calls up through a function that is not a hook: {why}")
    for name in sorted(HOOKS - set(uses)):
        failed = True
        where = f" ({declared[name][0]}:{declared[name][1]})" if name in declared else ""
        print(f"listed as a hook, but no other module calls it: {name}{where}")
    readme = os.path.join(src, os.pardir, "README.md")
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        for name in sorted(h for h in HOOKS if f"`{h}`" not in text):
            failed = True
            print(f"README.md does not name the hook `{name}`")
    if failed:
        return 1
    for number, layer in enumerate(layers({module_of(f) for f in files}, edges)):
        print(f"{number}: " + " ".join(layer))
    print("hooks, each with the modules that hand it a function:")
    for name in sorted(uses):
        print(f"    {name}: " + " ".join(sorted({caller for caller, _ in uses[name]})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
