"""The project's documents: the design in docs/, which README.md and src/README.md point to, and
every repository path they name exists."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DESIGN = ["docs/architecture.md", "docs/platform.md", "docs/standin.md", "docs/build.md"]
DOCUMENTS = sorted({*DESIGN, *(str(p.relative_to(ROOT)) for p in ROOT.glob("docs/*.md")),
                    "README.md", "src/README.md", "bench/README.md"})

# The first folders of the paths a document may name: from the repository's root, and for a
# document in src/, from src/ as well.
TOP = ("\\.ci", "bench", "cmake", "demo", "docs", "python", "scripts", "src", "tests")
SRC = ("bindings", "core", "host", "platform")
FILES = ("CMakeLists\\.txt", "pyproject\\.toml", "README\\.md")
PATH = re.compile(r"(?<![\w./<>-])((?:%s)/(?:[\w./*<>-]*[\w/*>])?|(?:%s))(?![\w.-])"
                  % ("|".join(TOP + SRC), "|".join(FILES)))
# A source file named alone, in backticks (`client_menus.cpp`): it exists somewhere in the
# repository. Names of other software's files that the documents cite are not looked for.
FILE_NAME = re.compile(r"`([\w-]+\.(?:cpp|h|py|sh|cmake|md|json|toml))`")
OUTSIDE = {"uiautomationclient.h"}


def named_paths(document):
    """The repository paths a document names, each up to a placeholder (<name>) or a wildcard."""
    text = (ROOT / document).read_text(encoding="utf-8")
    for match in PATH.finditer(text):
        path = match.group(1).split("<")[0].rstrip("/")
        if path.split("/")[0] in SRC and not document.startswith("src/"):
            continue   # "core/..." outside src/README.md is prose, not a path
        yield path


def named_files(document):
    text = (ROOT / document).read_text(encoding="utf-8")
    return {m.group(1) for m in FILE_NAME.finditer(text)} - OUTSIDE


def repository_file_names():
    tops = [ROOT.glob("*")] + [ROOT.glob(top.replace("\\", "") + "/**/*") for top in TOP]
    return {p.name for found in tops for p in found if p.is_file()}


def exists(document, path):
    bases = [ROOT] + ([ROOT / "src"] if document.startswith("src/") else [])
    return any(list(base.glob(path)) if "*" in path else (base / path).exists() for base in bases)


def test_the_design_is_in_the_repository_and_the_readmes_point_to_it():
    missing = [d for d in DESIGN if not (ROOT / d).is_file()]
    assert missing == []
    for readme in ("README.md", "src/README.md"):
        text = (ROOT / readme).read_text(encoding="utf-8")
        assert [d for d in DESIGN if d not in text and d.replace("docs/", "../docs/") not in text] == [], readme


@pytest.mark.parametrize("document", DOCUMENTS)
def test_every_path_a_document_names_exists(document):
    if not (ROOT / document).is_file():
        pytest.fail(f"{document} is missing")
    assert [p for p in named_paths(document) if not exists(document, p)] == []
    assert sorted(named_files(document) - repository_file_names()) == []
