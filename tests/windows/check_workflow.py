"""Reads the Windows workflow as the runner reads it, and against the README.

The runner reads YAML 1.2 (`on` is a key, not true), rejects keys it does not
know, and runs a job or a step only where nothing turns it off. This check
takes the workflow's schema for the keys it uses, then rejects what would
leave a run empty or green without testing: `if:` on a job or a step,
`continue-on-error`, a shell other than MSYS2's, a working folder, a time
limit too short for the tests, a branch or path filter on the push, a runner
that is not a hosted x64 Windows one, an action at any version but the
current one, a variable that turns the tests' needs into skips. Then the
drift check: each job runs, in its MSYS2 shell with the packages the README
names, exactly the README's commands for that shell.

Usage: check_workflow.py SOURCE_FOLDER
"""
import pathlib
import re
import sys

import yaml


class RunnerLoader(yaml.SafeLoader):
    """YAML as the runner reads it: only true and false are booleans."""


RunnerLoader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers if tag != "tag:yaml.org,2002:bool"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}
RunnerLoader.add_implicit_resolver(
    "tag:yaml.org,2002:bool", re.compile(r"^(?:true|false)$"), list("tf")
)

# The keys the workflow syntax has at each level (a key outside them fails
# the workflow on the runner).
WORKFLOW_KEYS = {"name", "run-name", "on", "permissions", "env", "defaults", "concurrency", "jobs"}
JOB_KEYS = {"name", "permissions", "needs", "if", "runs-on", "environment", "concurrency",
            "outputs", "env", "defaults", "steps", "timeout-minutes", "strategy",
            "continue-on-error", "container", "services", "uses", "with", "secrets"}
STEP_KEYS = {"id", "if", "name", "uses", "run", "working-directory", "shell", "with", "env",
             "continue-on-error", "timeout-minutes"}
# setup-msys2's inputs (its action.yml).
SETUP_MSYS2_INPUTS = {"msystem", "path-type", "release", "location", "update", "install",
                      "pacboy", "platform-check-severity", "cache"}
# What no job or step of this workflow may carry: each can skip it or let it
# fail unseen, or run the commands elsewhere than in MSYS2's shell.
FORBIDDEN_JOB_KEYS = {"if", "continue-on-error", "strategy", "container", "uses", "needs"}
FORBIDDEN_STEP_KEYS = {"if", "continue-on-error", "shell", "working-directory", "timeout-minutes"}
# The hosted x64 Windows runners (the notices need the desktop they have).
RUNNERS = {"windows-latest", "windows-2022", "windows-2025"}
# The current version of each action used: one on a Node version the runners
# still have.
ACTIONS = {"actions/checkout": "v6", "msys2/setup-msys2": "v2"}
# Variables that would turn a need the run must meet into a skip.
FORBIDDEN_ENV = {"CI", "GITHUB_ACTIONS", "UPDATER_TESTS_NO_SKIPS"}
# The least time a job may have: a first run installs MSYS2's packages,
# builds GoogleTest and runs every test.
LEAST_MINUTES = 60


def readme_windows(readme):
    """The README's Windows commands: for each MSYS2 shell it names, the
    packages and the lines of the code block that follows."""
    at = readme.index("\nOn Windows")
    end = readme.find("\n## ", at)
    section = readme[at : end if end >= 0 else len(readme)]
    shells = {}
    start = 0
    for block in re.finditer(r"```\n(.*?)```", section, re.S):
        text = section[start : block.start()]
        named = re.findall(r"MSYS2 (MINGW64|MINGW32)", text)
        if named:
            packages = re.findall(r"mingw-w64-(?:x86_64|i686)-[a-z0-9]+", text)
            lines = [line for line in block.group(1).splitlines() if line.strip()]
            shells[named[-1]] = (sorted(packages), lines)
        start = block.end()
    return shells


def problems(workflow_text, readme_text):
    """What is wrong with the workflow, read as the runner reads it; empty
    where nothing is."""
    out = []
    try:
        workflow = yaml.load(workflow_text, Loader=RunnerLoader)
    except yaml.YAMLError as error:
        return [f"not YAML: {error}"]
    if not isinstance(workflow, dict):
        return ["not a workflow"]
    out += [f"unknown key {key!r}" for key in workflow if key not in WORKFLOW_KEYS]

    triggers = workflow.get("on")
    if isinstance(triggers, str):
        triggers = {triggers: None}
    elif isinstance(triggers, list):
        triggers = {name: None for name in triggers}
    if not isinstance(triggers, dict) or "push" not in triggers:
        out.append("does not run on every push")
    elif triggers["push"]:
        out.append(f"the push is filtered ({triggers['push']}): some pushes run nothing")

    def check_env(where, env):
        for name in env or {}:
            if name in FORBIDDEN_ENV:
                out.append(f"{where} sets {name}, which decides whether a need not met fails")

    check_env("the workflow", workflow.get("env"))
    shells = readme_windows(readme_text)
    jobs = workflow.get("jobs")
    if not isinstance(jobs, dict) or not jobs:
        return out + ["no jobs"]
    seen = {}
    for job_name, job in jobs.items():
        where = f"job {job_name}"
        if not isinstance(job, dict):
            out.append(f"{where} is not a job")
            continue
        out += [f"{where}: unknown key {key!r}" for key in job if key not in JOB_KEYS]
        out += [f"{where}: {key!r} may skip it or hide its failure"
                for key in job if key in FORBIDDEN_JOB_KEYS]
        check_env(where, job.get("env"))
        if job.get("runs-on") not in RUNNERS:
            out.append(f"{where}: runs on {job.get('runs-on')!r}, not a hosted x64 Windows runner "
                       f"({', '.join(sorted(RUNNERS))})")
        minutes = job.get("timeout-minutes")
        if minutes is not None and (not isinstance(minutes, int) or minutes < LEAST_MINUTES):
            out.append(f"{where}: timeout-minutes {minutes!r} is less than {LEAST_MINUTES}")
        shell = ((job.get("defaults") or {}).get("run") or {}).get("shell")
        if shell != "msys2 {0}":
            out.append(f"{where}: runs its commands in {shell!r}, not MSYS2's shell")
        steps = job.get("steps")
        if not isinstance(steps, list) or not steps:
            out.append(f"{where}: no steps")
            continue
        runs = []
        setup = []
        for number, step in enumerate(steps, 1):
            at = f"{where}, step {number}"
            if not isinstance(step, dict):
                out.append(f"{at} is not a step")
                continue
            out += [f"{at}: unknown key {key!r}" for key in step if key not in STEP_KEYS]
            out += [f"{at}: {key!r} may skip it, hide its failure or run it elsewhere"
                    for key in step if key in FORBIDDEN_STEP_KEYS]
            check_env(at, step.get("env"))
            if ("uses" in step) == ("run" in step):
                out.append(f"{at}: has both or neither of uses and run")
            if "uses" in step:
                action, _, version = str(step["uses"]).partition("@")
                if ACTIONS.get(action) != version:
                    out.append(f"{at}: {step['uses']} is not a current action "
                               f"({', '.join(a + '@' + v for a, v in ACTIONS.items())})")
                if action == "msys2/setup-msys2":
                    setup.append(step.get("with") or {})
                if number == 1 and action != "actions/checkout":
                    out.append(f"{at}: the tree is not checked out first")
            else:
                runs += [line for line in str(step["run"]).splitlines() if line.strip()]
        if len(setup) != 1:
            out.append(f"{where}: MSYS2 is not set up once")
            continue
        inputs = setup[0]
        out += [f"{where}: setup-msys2 has no input {key!r}"
                for key in inputs if key not in SETUP_MSYS2_INPUTS]
        msystem = inputs.get("msystem")
        if msystem not in shells:
            out.append(f"{where}: the shell {msystem!r} is not one the README names "
                       f"({', '.join(sorted(shells))})")
            continue
        if msystem in seen:
            out.append(f"{where}: {msystem} is already built by job {seen[msystem]}")
        seen[msystem] = job_name
        packages, commands = shells[msystem]
        if sorted(str(inputs.get("install", "")).split()) != packages:
            out.append(f"{where}: installs {inputs.get('install')!r}, not the README's {packages}")
        if runs != commands:
            out.append(f"{where}: runs {runs}, not the README's commands {commands}")
        if len(commands) != 2 or not commands[1].startswith("ctest --preset "):
            out.append(f"{where}: the README's commands are not a build, then ctest")
    for msystem in sorted(set(shells) - set(seen)):
        out.append(f"no job builds and tests in {msystem}, as the README says")
    return out


def main():
    source = pathlib.Path(sys.argv[1])
    found = problems((source / ".github/workflows/windows.yml").read_text(),
                     (source / "README.md").read_text())
    for problem in found:
        print(f"the Windows workflow: {problem}", file=sys.stderr)
    if not found:
        print("the Windows workflow runs the README's commands in "
              + ", ".join(sorted(readme_windows((source / "README.md").read_text()))))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
