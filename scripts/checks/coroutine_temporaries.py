#!/usr/bin/env python3
"""Finds lambda expressions written inside a co_await expression.

GCC 12 destroys a temporary closure of a co_await expression twice when it captures
anything with a destructor (a double free at run time). Such awaiters must be named
first: `auto job = onWorker([...] {...}); co_await job;`.

Usage: coroutine_temporaries.py <folder>... ; prints each place and exits 1 when any.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"\[[^\[\]]*\]\s*(\([^()]*\))?\s*(mutable\s*)?(->\s*[\w:<>, ]+\s*)?\{")


def strip_comments_and_strings(text):
    # Keeps line breaks so that line numbers stay right.
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(")" + (m.group(1) if m else "") + '"', i)
            j = n if end < 0 else end + len(m.group(1) if m else "") + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def findings(folder):
    for path in sorted(pathlib.Path(folder).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".hpp", ".cc"):
            continue
        code = strip_comments_and_strings(path.read_text(errors="replace"))
        for match in re.finditer(r"\bco_await\b", code):
            i, depth = match.end(), 0
            while i < len(code):
                c = code[i]
                if c in "({[":
                    depth += 1
                elif c in ")}]":
                    depth -= 1
                    if depth < 0:
                        break
                elif c == ";" and depth == 0:
                    break
                i += 1
            if LAMBDA.search(code[match.end():i]):
                yield f"{path}:{code.count(chr(10), 0, match.start()) + 1}"


if __name__ == "__main__":
    found = [place for folder in sys.argv[1:] for place in findings(folder)]
    for place in found:
        print(f"{place}: a lambda inside a co_await expression (name the awaiter first)")
    sys.exit(1 if found else 0)
