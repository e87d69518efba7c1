"""Counts the mathematics-library calls of one near-Earth cycle with callgrind.

Runs ``orbit_model_bench --count_libm_calls=SET`` under callgrind, which
prints the calls that the algorithm needs for one cycle of the set's instants
and then runs that cycle once through the model and once through the libm
floor. Callgrind's costs are zeroed on entry to the model's cycle, so its call
arcs hold exactly the two cycles. The calls are told apart by caller: the
model's functions (``orbit_model::...``) and the floor (``floor_one_cycle``).

The compiler may merge the sine and cosine of one argument into one
``sincos`` call, and turns ``sqrt`` into the sqrtsd instruction (the library
is called only for a negative argument), so the check counts a sincos as one
of each, wants the floor to make the very calls of the model, and counts
sqrtsd instructions in the model's disassembly.

Usage: python3 libm_calls.py BENCH_EXECUTABLE ORBIT_MODEL_LIBRARY SET...
Prints one JSON object with a result per set.
"""

import json
import re
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

LIBM_NAME = re.compile(
    r"^_*(?:ieee754_)?(sincos|sin|cos|pow|fmod|atan2|sqrt)"
    r"(?:_finite)?(?:_(?:fma4?|avx2?|avx|sse2))?(?:@.*)?$"
)


def call_arcs(callgrind_file):
    """Calls and inclusive instructions per (caller, callee), and each
    function's own instructions, in a callgrind output file (event Ir)."""
    names = {}
    arcs = Counter()
    arc_instructions = Counter()
    own_instructions = Counter()
    caller = callee = None
    after_calls = False

    def name_of(value):
        match = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not match:
            return value
        if match.group(2) is not None:
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), value)

    for line in Path(callgrind_file).read_text().splitlines():
        if line.startswith("fn="):
            caller = name_of(line[3:])
        elif line.startswith("cfn="):
            callee = name_of(line[4:])
        elif line.startswith("calls="):
            arcs[(caller, callee)] += int(line[6:].split()[0])
            after_calls = True
            continue
        elif re.match(r"[-+*0-9]", line):
            fields = line.split()
            instructions = int(fields[1]) if len(fields) > 1 else 0
            if after_calls:
                arc_instructions[(caller, callee)] += instructions
            else:
                own_instructions[caller] += instructions
        after_calls = False
    return arcs, arc_instructions, own_instructions


def libm_calls_by(arcs, caller_test):
    """Library calls made by the callers that caller_test accepts."""
    counts = Counter()
    for (caller, callee), calls in arcs.items():
        match = LIBM_NAME.match(callee or "")
        if match and caller and caller_test(caller) and not LIBM_NAME.match(caller):
            counts[match.group(1)] += calls
    return counts


def sqrtsd_in_propagation(library):
    """Number of sqrtsd instructions in the disassembly of propagate_orbit."""
    listing = subprocess.run(
        ["objdump", "-d", "-C", "--no-show-raw-insn", library],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    count = 0
    inside = False
    for line in listing.splitlines():
        if line.endswith(">:"):
            inside = "orbit_model::propagate_orbit(" in line
        elif inside and "sqrtsd" in line:
            count += 1
    return count


def matches_algorithm(counts, algorithm):
    """Whether calls counted in a binary are the algorithm's: each sincos
    stands for one sine and one cosine, sqrt is left to the instruction."""
    sines = counts.get("sin", 0) + counts.get("sincos", 0)
    cosines = counts.get("cos", 0) + counts.get("sincos", 0)
    return (
        sines == algorithm["sin"]
        and cosines == algorithm["cos"]
        and all(counts.get(name, 0) == algorithm[name] for name in ("pow", "fmod", "atan2"))
    )


def check_set(bench, key, workdir):
    out = Path(workdir) / f"callgrind.{key}"
    run = subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={out}",
            "--zero-before=propagate_one_cycle*",
            bench,
            f"--count_libm_calls={key}",
        ],
        check=True,
        capture_output=True,
        text=True,
    )
    algorithm = json.loads(run.stdout.strip().splitlines()[-1])
    arcs, arc_instructions, own_instructions = call_arcs(out)
    in_model = lambda name: name.startswith("orbit_model::")
    in_floor = lambda name: name.startswith("floor_one_cycle")
    model = libm_calls_by(arcs, in_model)
    floor = libm_calls_by(arcs, in_floor)
    propagations = algorithm["propagations"]
    is_libm = lambda name: LIBM_NAME.match(name or "") is not None

    def own_per_propagation(caller_test):
        return (
            sum(value for name, value in own_instructions.items() if caller_test(name or ""))
            / propagations
        )

    def libm_per_propagation(caller_test):
        return (
            sum(
                value
                for (caller, callee), value in arc_instructions.items()
                if caller_test(caller or "") and not is_libm(caller) and is_libm(callee)
            )
            / propagations
        )

    return {
        "algorithm": algorithm,
        "model_calls": dict(model),
        "floor_calls": dict(floor),
        "model_matches": matches_algorithm(model, algorithm),
        "floor_matches": matches_algorithm(floor, algorithm) and floor == model,
        "instructions_per_propagation": {
            "model_own": own_per_propagation(in_model),
            "model_in_libm": libm_per_propagation(in_model),
            "floor_own": own_per_propagation(in_floor),
            "floor_in_libm": libm_per_propagation(in_floor),
        },
    }


def main():
    bench, library, *keys = sys.argv[1:]
    with tempfile.TemporaryDirectory() as workdir:
        results = {key: check_set(bench, key, workdir) for key in keys}
    results["sqrtsd_instructions_in_propagate_orbit"] = sqrtsd_in_propagation(library)
    print(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
