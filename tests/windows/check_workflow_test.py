"""The workflow check against the changes a review tried on the workflow:
each that would break the run or leave it empty or green without testing is
rejected; the two found harmless pass, and so does the tree's workflow.
Each change is made to the tree's own workflow or README.

Usage: check_workflow_test.py SOURCE_FOLDER
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from check_workflow import problems  # noqa: E402

TEST_STEP = "      - name: Test\n        run: ctest --preset windows\n"
# (what the change is, the text replaced, its replacement, in the README
# rather than the workflow, whether the check rejects it)
CHANGES = [
    ("the job turned off", "  x64:\n    runs-on:", "  x64:\n    if: false\n    runs-on:", False, True),
    ("the test step turned off", TEST_STEP,
     "      - name: Test\n        if: false\n        run: ctest --preset windows\n", False, True),
    ("the test step's failure hidden", TEST_STEP,
     "      - name: Test\n        continue-on-error: true\n        run: ctest --preset windows\n",
     False, True),
    ("a time limit of a minute", "  x64:\n    runs-on:", "  x64:\n    timeout-minutes: 1\n    runs-on:",
     False, True),
    ("a retired runner", "  x64:\n    runs-on: windows-latest",
     "  x64:\n    runs-on: windows-2019", False, True),
    ("an ARM runner", "  x64:\n    runs-on: windows-latest",
     "  x64:\n    runs-on: windows-11-arm", False, True),
    ("setup-msys2 at a version that does not exist", "msys2/setup-msys2@v2",
     "msys2/setup-msys2@v99", False, True),
    ("checkout at an old version", "actions/checkout@v6", "actions/checkout@v0", False, True),
    ("the test step in Git's bash", TEST_STEP,
     "      - name: Test\n        shell: bash\n        run: ctest --preset windows\n", False, True),
    ("pushes filtered to a branch that does not exist", "on: [push]",
     "on:\n  push:\n    branches: [no-such-branch]", False, True),
    ("an unknown key", "    steps:\n      - uses: actions/checkout@v6\n      - uses: msys2/setup-msys2@v2\n        with:\n          msystem: MINGW64",
     "    stepz:\n      - uses: actions/checkout@v6\n      - uses: msys2/setup-msys2@v2\n        with:\n          msystem: MINGW64",
     False, True),
    ("the tests' failure ignored", "run: ctest --preset windows\n",
     "run: ctest --preset windows || true\n", False, True),
    ("the README's commands changed", "ctest --preset windows\n```",
     "ctest --preset windows --output-on-failure\n```", True, True),
    ("MSYS2's path type made strict", "          msystem: MINGW64\n",
     "          msystem: MINGW64\n          path-type: strict\n", False, False),
    ("a variable of the job's own", "  x64:\n    runs-on:",
     "  x64:\n    env:\n      CMAKE_COLOR_DIAGNOSTICS: 'ON'\n    runs-on:", False, False),
    # Beyond the review's: the 32-bit job made a second 64-bit one, and the variable that makes
    # a need not met a skip.
    ("the 32-bit job built in the 64-bit shell", "msystem: MINGW32", "msystem: MINGW64", False,
     True),
    ("needs not met made skips", "  x64:\n    runs-on:",
     "  x64:\n    env:\n      CI: 'false'\n    runs-on:", False, True),
]


def main():
    source = pathlib.Path(sys.argv[1])
    workflow = (source / ".github/workflows/windows.yml").read_text()
    readme = (source / "README.md").read_text()
    failures = []
    if problems(workflow, readme):
        failures.append(f"the tree's workflow is rejected: {problems(workflow, readme)}")
    for name, old, new, in_readme, rejected in CHANGES:
        text = readme if in_readme else workflow
        if text.count(old) < 1:
            failures.append(f"{name}: the change does not apply ({old!r} is not there)")
            continue
        changed = text.replace(old, new, 1)
        found = problems(workflow, changed) if in_readme else problems(changed, readme)
        if bool(found) != rejected:
            failures.append(f"{name}: {'accepted' if rejected else 'rejected: ' + str(found)}")
        else:
            print(f"{name}: {'rejected, ' + found[0] if found else 'accepted'}")
    for failure in failures:
        print(f"the workflow check: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
