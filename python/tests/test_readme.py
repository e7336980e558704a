"""The README's example of the Python package: each expression of its Python
block gives what its comment shows (the repr of its value, or the error it
raises), also when the comment goes on in comment lines below it."""
import re

from conftest import REPOSITORY


def examples():
    """(code, expected) for each expression of the README's Python block:
    the comment after it and the comment lines that follow, whitespace
    folded."""
    text = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    section = text[text.index("\n## Python\n"):]
    block = section[section.index("```python\n") + 10:]
    block = block[:block.index("```")]
    found = []
    for line in block.splitlines():
        if line.startswith("#") and found:
            found[-1][1] += " " + line[1:].strip()
        elif re.search(r"\)\s+# ", line):
            code, comment = re.split(r"(?<=\))\s+# ", line, maxsplit=1)
            found.append([code.strip(), comment.strip()])
        elif line.strip():
            found.append([line.strip(), ""])
    return [(code, re.sub(r"\s+", " ", comment)) for code, comment in found]


def test_the_readme_python_example():
    names = {}
    checked = 0
    for code, comment in examples():
        if code.startswith("import "):
            exec(code, names)
            continue
        if "frame" in code:  # pandas in a program of the reader's
            continue
        try:
            value = eval(code, names)
        except Exception as error:  # noqa: BLE001 - the README shows which
            shown = f"{type(error).__name__}: {error}"
            assert comment.startswith(shown), (code, shown, comment)
        else:
            assert re.sub(r"\s+", " ", repr(value)) in comment, (code, repr(value), comment)
        checked += 1
    assert checked >= 6
