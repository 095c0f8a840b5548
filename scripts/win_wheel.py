"""Packs the installed Windows package (a CMake install tree) into a cp311 win_amd64 wheel.

    python scripts/win_wheel.py STAGE DIST

The wheel's name, version and metadata come from pyproject.toml, as the Linux build's do.
"""

import base64
import hashlib
import pathlib
import sys
import tomllib
import zipfile

TAG = "cp311-cp311-win_amd64"


def main(stage: pathlib.Path, dist: pathlib.Path) -> None:
    root = pathlib.Path(__file__).resolve().parent.parent
    project = tomllib.loads((root / "pyproject.toml").read_text("utf-8"))["project"]
    name, version = project["name"], project["version"]
    dist_info = f"{name}-{version}.dist-info"
    metadata = ["Metadata-Version: 2.1", f"Name: {name}", f"Version: {version}"]
    if "description" in project:
        metadata.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        metadata.append(f"Requires-Python: {project['requires-python']}")
    generated = {
        f"{dist_info}/METADATA": "\n".join(metadata) + "\n",
        f"{dist_info}/WHEEL": "Wheel-Version: 1.0\nGenerator: pellix win_wheel\n"
        f"Root-Is-Purelib: false\nTag: {TAG}\n",
    }
    files = sorted(p for p in (stage / name).rglob("*") if p.is_file() and "__pycache__" not in p.parts)
    if not any(p.suffix == ".pyd" for p in files):
        sys.exit(f"win_wheel: no .pyd module under {stage / name}")

    dist.mkdir(parents=True, exist_ok=True)
    wheel = dist / f"{name}-{version}-{TAG}.whl"
    record = []

    def digest(data: bytes) -> str:
        return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()

    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for p in files:
            arc = p.relative_to(stage).as_posix()
            data = p.read_bytes()
            z.writestr(arc, data)
            record.append(f"{arc},{digest(data)},{len(data)}")
        for arc, text in generated.items():
            data = text.encode("utf-8")
            z.writestr(arc, data)
            record.append(f"{arc},{digest(data)},{len(data)}")
        record.append(f"{dist_info}/RECORD,,")
        z.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")
    print(wheel)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
