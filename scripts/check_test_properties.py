#!/usr/bin/env python3
"""Fails unless every test that CTest lists in the given build folders carries its time limit
and both environment variables (SV_PROGRAM_DIR of that build, SV_SOURCE_DIR of this checkout).

    scripts/check_test_properties.py BUILD_DIR...
"""
import json
import os
import subprocess
import sys

checkout = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def problems_of(build):
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        return 0, [f"ctest cannot list the tests of {build}: {listed.stderr.strip()}"]
    tests = json.loads(listed.stdout).get("tests", [])
    if not tests:
        return 0, [f"{build} lists no test"]
    program_dir = os.path.realpath(os.path.join(build, "program"))
    wanted = {"SV_PROGRAM_DIR": program_dir, "SV_SOURCE_DIR": checkout}
    problems = []
    for test in tests:
        name = test.get("name", "?")
        if name.endswith("_NOT_BUILT"):
            problems.append(f"{name}: its test program is not built")
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        timeout = props.get("TIMEOUT", 0)
        if not timeout or timeout <= 0:
            problems.append(f"{name}: no TIMEOUT")
        env = dict(v.split("=", 1) for v in props.get("ENVIRONMENT", []) if "=" in v)
        for key, value in wanted.items():
            if key not in env:
                problems.append(f"{name}: no {key} in its ENVIRONMENT")
            elif os.path.realpath(env[key]) != value:
                problems.append(f"{name}: {key}={env[key]}, not {value}")
    return len(tests), problems


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for build in sys.argv[1:]:
        count, problems = problems_of(build)
        for p in problems[:50]:
            print(f"{build}: {p}")
        if len(problems) > 50:
            print(f"{build}: ... and {len(problems) - 50} more")
        if problems:
            failed = True
        else:
            print(f"{build}: each of {count} tests has its TIMEOUT, SV_PROGRAM_DIR and SV_SOURCE_DIR")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
