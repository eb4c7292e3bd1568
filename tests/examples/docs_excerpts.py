#!/usr/bin/env python3
"""Every code block of the pages in docs/ (and of README.md) that says where it comes from
("// from examples/x.cpp" or "# from examples/consumer/CMakeLists.txt" as its first line) must be
cut from that file: its lines, without their indentation, appear there in the same order
("..." stands for lines left out). A cpp or cmake block that names no source is refused, so the
pages cannot show code that the build does not compile and the tests do not run.

  docs_excerpts.py REPOSITORY
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = sorted(root.glob("docs/*.md")) + [root / "README.md"]
fence = re.compile(r"^```(\w*)\s*$")
origin = re.compile(r"^(?://|#) from (examples/\S+)$")
failures = []
blocks = 0
for page in pages:
    lines = page.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        m = fence.match(lines[i])
        if not m:
            i += 1
            continue
        lang, start = m.group(1), i + 1
        end = start
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        block = [l.strip() for l in lines[start:end]]
        i = end + 1
        if lang not in ("cpp", "cmake"):
            continue
        blocks += 1
        where = "%s:%d" % (page.relative_to(root), start)
        src = origin.match(block[0]) if block else None
        if not src:
            failures.append(where + ": the block does not say which example it comes from")
            continue
        path = root / src.group(1)
        if not path.is_file():
            failures.append(where + ": no file " + src.group(1))
            continue
        source = [l.strip() for l in path.read_text(encoding="utf-8").splitlines()]
        pos = 0
        for line in block[1:]:
            if not line or line in ("...", "// ...", "# ..."):
                continue
            try:
                pos = source.index(line, pos) + 1
            except ValueError:
                failures.append("%s: not in %s (or not in this order): %s" % (where, src.group(1), line))
                break
for f in failures:
    print(f)
print("%d code blocks checked, %d wrong" % (blocks, len(failures)))
sys.exit(1 if failures else 0)
