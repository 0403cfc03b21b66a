#!/usr/bin/env python3
"""Every link of the front page and the documents leads somewhere: a relative
link names a file or folder of the tree, and a #fragment names a heading of
the page it points into (as the anchors of a rendered page are made). And
every file or folder of the tree that a page names in code (`tests/x.sh`)
is there, so a page cannot go on naming a file that moved.

Arguments: source-dir, then the Markdown files to check (relative to it);
those after --links-only are checked for their links only."""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.S | re.M)
# A path in the tree, as a page names it in code; one with a placeholder
# (TARGET, <folder>) or a wildcard names no one file.
TREE_PATH = re.compile(
    r"`((?:include|src|cli|tools|examples|tests|bench|fuzz|scripts|cmake|docs|\.ci)/[^`\s*<>]*)`")
PLACEHOLDER = re.compile(r"\b[A-Z]{4,}\b")


def anchors(page):
    """The anchors of a page's headings: lower case, punctuation dropped,
    spaces as hyphens."""
    found = set()
    for line in FENCE.sub("", page.read_text(encoding="utf-8")).splitlines():
        heading = re.match(r"#+\s+(.*)", line)
        if heading:
            text = heading.group(1).strip().lower().replace("`", "")
            found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main():
    source = pathlib.Path(sys.argv[1])
    failures = checked = 0
    links_only = False
    for name in sys.argv[2:]:
        if name == "--links-only":
            links_only = True
            continue
        page = source / name
        text = FENCE.sub("", page.read_text(encoding="utf-8"))
        for named in [] if links_only else sorted(set(TREE_PATH.findall(text))):
            if PLACEHOLDER.search(named):
                continue
            checked += 1
            if (source / named).exists():
                print(f"ok: {name} names {named}")
            else:
                print(f"FAILED: {name} names {named}, which is not in the tree")
                failures += 1
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # a web address: not this tree's to check
            checked += 1
            path, _, fragment = target.partition("#")
            into = (page.parent / path).resolve() if path else page
            if not into.exists():
                print(f"FAILED: {name}: {target}: no such file")
                failures += 1
            elif fragment and fragment not in anchors(into):
                print(f"FAILED: {name}: {target}: no heading #{fragment} there")
                failures += 1
            else:
                print(f"ok: {name}: {target}")
    if checked == 0:
        print("FAILED: no links found")
        return 1
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
