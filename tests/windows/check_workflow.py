"""Reads the Windows workflow as GitHub reads it (YAML), and checks that it
runs, on a hosted Windows runner on every push, in MSYS2's MinGW-w64 shell
with the packages the README names, exactly the README's commands for
Windows. Neither can be run here; this keeps the two from drifting apart.

Usage: check_workflow.py SOURCE_FOLDER
"""
import pathlib
import re
import sys

import yaml


def readme_windows(readme):
    """The packages and the code block of the README's Windows commands."""
    at = readme.index("\nOn Windows")
    block = re.search(r"```\n(.*?)```", readme[at:], re.S)
    packages = re.findall(r"mingw-w64-x86_64-[a-z0-9]+", readme[at : at + block.start()])
    return sorted(packages), [line for line in block.group(1).splitlines() if line.strip()]


def main():
    source = pathlib.Path(sys.argv[1])
    workflow = yaml.safe_load((source / ".github/workflows/windows.yml").read_text())
    packages, commands = readme_windows((source / "README.md").read_text())
    failures = []

    def expect(what, condition):
        if not condition:
            failures.append(what)

    # YAML 1.1 reads the key "on" as true.
    triggers = workflow.get("on", workflow.get(True))
    expect("runs on every push", triggers == "push" or "push" in triggers)
    (job,) = workflow["jobs"].values()
    expect("a hosted Windows runner", str(job["runs-on"]).startswith("windows-"))
    expect("MSYS2's shell", job["defaults"]["run"]["shell"] == "msys2 {0}")
    steps = job["steps"]
    setup = [s for s in steps if str(s.get("uses", "")).startswith("msys2/setup-msys2@")]
    expect("MSYS2 set up once", len(setup) == 1)
    if setup:
        expect("the MinGW-w64 shell", setup[0]["with"]["msystem"] == "MINGW64")
        expect("the README's packages", sorted(setup[0]["with"]["install"].split()) == packages)
    expect("the tree checked out first", str(steps[0].get("uses", "")).startswith("actions/checkout@"))
    runs = [line for s in steps if "run" in s for line in s["run"].splitlines() if line.strip()]
    expect(f"the README's commands {commands}, not {runs}", runs == commands)
    expect("configure and build, then ctest", len(commands) == 2 and commands[1].startswith("ctest "))

    for failure in failures:
        print(f"the Windows workflow: {failure}", file=sys.stderr)
    print(f"the Windows workflow runs {runs} on {job['runs-on']}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
