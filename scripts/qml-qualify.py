#!/usr/bin/env python3
"""Qualifies the unqualified names qmllint reports in the views' QML, as qmllint suggests.

qmllint checks a binding only when every name in it is qualified: a property of an enclosing
element is read through that element's id (`row.barModel.draft`, not `barModel.draft`). This
applies qmllint's own suggestion ("You can qualify the access with its id") to each such warning
and repeats until none is left; everything else qmllint reports is left for a person to mend.

    scripts/qml-qualify.py <build dir>     (after a build, which refreshes the modules' qmltypes)
"""
import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULES = ["UI/QuickBar/qml", "UI/Settings/qml"]
QMLLINT = "/usr/lib/qt6/bin/qmllint"


def lint(build, folder):
    qrcs = sorted((build / folder / ".rcc").glob("*.qrc"))
    files = sorted((ROOT / folder).glob("*.qml"))
    command = [QMLLINT, "-I", str(build / "qml"), "--json", "-"]
    for qrc in qrcs:
        command += ["--resource", str(qrc)]
    result = subprocess.run(command + [str(f) for f in files], capture_output=True, text=True, cwd=ROOT / folder)
    return json.loads(result.stdout)["files"]


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    for folder in MODULES:
        for _ in range(10):
            edits = {}
            for report in lint(build, folder):
                for warning in report.get("warnings", []):
                    if warning.get("message") != "Unqualified access":
                        continue
                    for suggestion in warning.get("suggestions", []):
                        replacement = suggestion.get("replacement", "")
                        if (suggestion.get("length") == 0 and replacement.endswith(".")
                                and replacement[:-1].isidentifier()):
                            edits.setdefault(report["filename"], set()).add(
                                (suggestion["charOffset"], suggestion["replacement"]))
            if not edits:
                break
            for name, changes in edits.items():
                text = pathlib.Path(name).read_text()
                for offset, replacement in sorted(changes, reverse=True):
                    text = text[:offset] + replacement + text[offset:]
                pathlib.Path(name).write_text(text)
                print(f"{pathlib.Path(name).relative_to(ROOT)}: {len(changes)} names qualified")


if __name__ == "__main__":
    main()
