#!/usr/bin/env python3
"""Reads the counts of a coverage build (scripts/reach) with gcov and writes which product functions and
lines the real programs ran, which the whole suite ran, and which only test processes ran.

usage: reach.py <build-dir> [-j N] [--source DIR] [--main-job-status N]

The counts: the test processes' beside the objects, the real programs' in <build-dir>/reach/real and those of
the main job alone in <build-dir>/reach/run (both trees hold each .gcda at the object's full path). Product
code is every file below platform/ common/ daemon/ app/ monitor/ uninstaller/ of the source tree, headers
included. A function is one place in the source (file, line, column): its template instances and its copies
in several objects are one function, which ran where any copy ran.

Writes into <build-dir>/reach: tables.md (printed too), files.tsv (every product file) and tests-only.tsv
(file, line, function, lines: every function test processes ran and the real programs never did).
"""
import argparse
import json
import os
import re
import subprocess
import tempfile
from collections import defaultdict
from concurrent.futures import ProcessPoolExecutor

PRODUCT = ("platform", "common", "daemon", "app", "monitor", "uninstaller")
TREES = ("tests", "real", "run")
SHORTER = (("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"),
           ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"), ("std::__cxx11::", "std::"))
DEFAULTS = (", std::allocator<", ", std::less<", ", std::default_delete<", ", std::char_traits<")


def product_file(name, cwd, source):
    """The product file gcov names, relative to the source tree, or None. The build names sources relative
    to the source tree (-ffile-prefix-map); gcov may name them relative to the build folder."""
    for path in (os.path.join(source, name), os.path.join(cwd, name)):
        rel = os.path.relpath(os.path.normpath(path), source)
        if rel.split("/")[0] in PRODUCT and os.path.isfile(os.path.join(source, rel)):
            return rel
    return None


def short_name(name):
    """A demangled name as the source spells its types: std::string, std::vector<int>, nlohmann::json."""
    for full, short in SHORTER:
        name = name.replace(full, short)
    name = re.sub(r"nlohmann::json_abi_v[0-9_]+::", "nlohmann::", name)
    for start in DEFAULTS:
        while (i := name.find(start)) >= 0:
            end, depth = i + len(start), 1
            while depth and end < len(name):
                depth += {"<": 1, ">": -1}.get(name[end], 0)
                end += 1
            name = name[:i] + name[end:]
    name = name.replace(" >", ">")
    return re.sub(r"nlohmann::basic_json<[^()]*?std::vector<unsigned char>(, void)?>", "nlohmann::json", name)


def read_object(job):
    """The product functions and lines of one object, with whether they ran, for the counts in gcda (None:
    no counts, every function at zero)."""
    gcno, gcda, source = job
    base = os.path.basename(gcno)[: -len(".gcno")]
    with tempfile.TemporaryDirectory() as folder:
        os.symlink(gcno, os.path.join(folder, base + ".gcno"))
        if gcda:
            os.symlink(gcda, os.path.join(folder, base + ".gcda"))
        result = subprocess.run(["gcov", "--json-format", "--stdout", "--object-directory", folder, base + ".gcno"],
                                cwd=folder, capture_output=True, text=True)
    functions, lines = {}, {}
    for text in result.stdout.splitlines():
        if not text.startswith("{"):
            continue
        data = json.loads(text)
        for entry in data["files"]:
            rel = product_file(entry["file"], data["current_working_directory"], source)
            if not rel:
                continue
            for f in entry["functions"]:
                key = (rel, f["start_line"], f["start_column"])
                name, end, ran = functions.get(key, (f["demangled_name"], f["end_line"], False))
                functions[key] = (name, max(end, f["end_line"]), ran or f["execution_count"] > 0)
            for line in entry["lines"]:
                key = (rel, line["line_number"])
                lines[key] = lines.get(key, False) or line["count"] > 0
    error = "" if result.stdout.strip() else result.stderr.strip()[-300:]
    return functions, lines, error


def counts_file(tree, gcno, build):
    """Where a tree holds the counts of the object of gcno; None when it holds none."""
    gcda = gcno[: -len(".gcno")] + ".gcda"
    if tree != "tests":
        gcda = os.path.join(build, "reach", tree) + gcda
    return gcda if os.path.isfile(gcda) and os.path.getsize(gcda) > 0 else None


def collect(build, source, jobs):
    gcnos = sorted(os.path.join(d, n) for d, _, names in os.walk(build) for n in names if n.endswith(".gcno"))
    # The tests' pass reads every object, with counts or without, so it also gives every function there is.
    work = [(tree, gcno, counts_file(tree, gcno, build)) for tree in TREES for gcno in gcnos]
    work = [(tree, gcno, gcda) for tree, gcno, gcda in work if tree == "tests" or gcda]
    functions, lines, errors = {}, defaultdict(set), []
    with ProcessPoolExecutor(jobs) as pool:
        results = pool.map(read_object, [(gcno, gcda, source) for _, gcno, gcda in work], chunksize=4)
        for (tree, gcno, _), (object_functions, object_lines, error) in zip(work, results):
            if error:
                errors.append(f"{tree} {os.path.relpath(gcno, build)}: {error}")
            for key, (name, end, ran) in object_functions.items():
                entry = functions.setdefault(key, {"name": name, "end": end, "ran": set()})
                entry["end"] = max(entry["end"], end)
                if ran:
                    entry["ran"].add(tree)
            for key, ran in object_lines.items():
                lines[key] |= {tree} if ran else set()
    return len(gcnos), functions, lines, errors


class Row:
    """Functions and lines of a part of the tree: all, run by the real programs, by the whole suite, by the
    main job alone."""

    def __init__(self):
        self.f = {"all": 0, "real": 0, "suite": 0, "run": 0}
        self.l = {"all": 0, "real": 0, "suite": 0, "run": 0}

    def add(self, kind, ran):
        counts = self.f if kind == "f" else self.l
        counts["all"] += 1
        counts["real"] += "real" in ran
        counts["suite"] += bool(ran)
        counts["run"] += "run" in ran


def pct(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def table(title, rows):
    out = [f"### {title}", "",
           "| folder | functions | fn real programs | fn whole suite | fn only tests | lines | lines real programs"
           " | lines whole suite | fn main job alone |", "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name, r in rows:
        only = r.f["suite"] - r.f["real"]
        out.append(f"| {name} | {r.f['all']} | {pct(r.f['real'], r.f['all'])} | {pct(r.f['suite'], r.f['all'])} | "
                   f"{only} ({pct(only, r.f['all'])}) | {r.l['all']} | {pct(r.l['real'], r.l['all'])} | "
                   f"{pct(r.l['suite'], r.l['all'])} | {pct(r.f['run'], r.f['all'])} |")
    return out + [""]


def included_headers(source):
    """Each product header, with the product files that include it."""
    includers = defaultdict(set)
    pattern = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for top in PRODUCT:
        for folder, _, names in os.walk(os.path.join(source, top)):
            for name in names:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    with open(path, errors="replace") as f:
                        for header in pattern.findall(f.read()):
                            includers[header].add(os.path.relpath(path, source))
    return includers


def processes(log):
    """What processes.log says of the real programs: how each process ended, and which wrote nothing."""
    if not os.path.isfile(log):
        return []
    started, ended, children = {}, set(), defaultdict(int)
    endings = defaultdict(lambda: defaultdict(int))
    for line in open(log, errors="replace"):
        parts = line.split()
        if len(parts) < 3:
            continue
        how, run_id, program = parts[:3]
        if how == "start":
            started[run_id] = program
        elif how.startswith("child-"):
            children[program] += 1
        else:
            ended.add(run_id)
            endings[program][how] += 1
    lost = defaultdict(int)
    for run_id, program in started.items():
        if run_id not in ended:
            lost[program] += 1
    out = ["### Real processes", "", "| program | started | wrote counts at | wrote nothing | forked children that wrote |",
           "|---|---:|---|---:|---:|"]
    for program in sorted(set(started.values()) | set(children)):
        how = ", ".join(f"{k} {v}" for k, v in sorted(endings[program].items()))
        out.append(f"| {program} | {sum(1 for p in started.values() if p == program)} | {how} | "
                   f"{lost[program]} | {children[program]} |")
    return out + ["", "A process that wrote nothing ended by SIGKILL, crashed, or is still running.", ""]


def suite_result(log):
    if not os.path.isfile(log):
        return []
    text = open(log, errors="replace").read()
    summary = re.findall(r"^\d+% tests passed.*$", text, re.M)
    failed = re.findall(r"^\s*\d+ - (\S+) \((.+)\)$", text.split("The following tests FAILED:")[-1], re.M) \
        if "The following tests FAILED:" in text else []
    out = ["### The suite on this build", "", summary[-1] if summary else "(no summary in ctest.log)", ""]
    out += [f"- {name} ({why})" for name, why in failed]
    return out + ([""] if failed else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count())
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    parser.add_argument("--main-job-status", type=int)
    args = parser.parse_args()
    build, source = os.path.realpath(args.build), os.path.realpath(args.source)
    out_dir = os.path.join(build, "reach")
    os.makedirs(out_dir, exist_ok=True)
    objects, functions, lines, errors = collect(build, source, args.j)

    top, folder, files, total = defaultdict(Row), defaultdict(Row), defaultdict(Row), Row()
    tests_only = []
    for (path, line, _), fn in functions.items():
        for row in (total, top[path.split("/")[0]], folder[os.path.dirname(path)], files[path]):
            row.add("f", fn["ran"])
        if fn["ran"] and "real" not in fn["ran"]:
            tests_only.append((path, line, fn["name"], fn["end"] - line + 1))
    for (path, _), ran in lines.items():
        for row in (total, top[path.split("/")[0]], folder[os.path.dirname(path)], files[path]):
            row.add("l", ran)

    only = total.f["suite"] - total.f["real"]
    out = ["## Reach of the real programs", "",
           f"- The real programs run **{pct(total.f['real'], total.f['all'])} of product functions** "
           f"({pct(total.l['real'], total.l['all'])} of lines); the whole suite runs "
           f"{pct(total.f['suite'], total.f['all'])} ({pct(total.l['suite'], total.l['all'])}).",
           f"- {only} functions ({pct(only, total.f['all'])}) run only in test processes; "
           f"{total.f['all'] - total.f['suite']} run nowhere.",
           f"- The main job alone runs {pct(total.f['run'], total.f['all'])} of product functions.",
           f"- {total.f['all']} product functions and {total.l['all']} lines with code, in {len(files)} files, "
           f"from {objects} objects.", ""]
    if args.main_job_status is not None:
        out += [f"The main job (scripts/run) ended with status {args.main_job_status}.", ""]
    out += suite_result(os.path.join(out_dir, "ctest.log"))
    out += processes(os.path.join(out_dir, "processes.log"))
    gcov_errors = os.path.join(out_dir, "gcov-errors.log")
    complaints = open(gcov_errors, errors="replace").read().splitlines() if os.path.isfile(gcov_errors) else []
    out += [f"libgcov's complaints while the programs wrote their counts: {len(complaints)}"
            + (" (gcov-errors.log), the first: " + complaints[0] if complaints else "."), ""]
    if errors:
        out += [f"gcov could not read {len(errors)} objects, the first: {errors[0]}", ""]
    out += table("Per top folder", [(t, top[t]) for t in PRODUCT if t in top] + [("**all product code**", total)])
    out += table("Per folder (the sources directly in it)", sorted(folder.items()))
    printed = len(out)

    includers = included_headers(source)
    never = []
    for path, r in files.items():
        if r.f["real"] == 0 and r.f["all"] > 0:
            stem = os.path.splitext(path)[0]
            header = path if path.endswith(".h") else stem + ".h"
            others = includers.get(header, set()) - {header, stem + ".cpp"}
            elsewhere = "-" if not os.path.isfile(os.path.join(source, header)) else "yes" if others else "**no**"
            never.append((r.f["suite"], r.f["all"], path, elsewhere))
    never.sort(key=lambda n: (-n[0], n[2]))
    out += ["### Files the real programs never enter", "",
            "| file | functions tests run | functions | its header included by another product file |",
            "|---|---:|---:|---|"]
    out += [f"| {path} | {ran} | {count} | {elsewhere} |" for ran, count, path, elsewhere in never] + [""]

    compiled = set(files)
    missing = sorted(os.path.relpath(os.path.join(d, n), source) for t in PRODUCT for d, _, names in
                     os.walk(os.path.join(source, t)) for n in names if n.endswith(".cpp"))
    missing = [m for m in missing if m not in compiled]
    out += [f"Product sources no object of this build compiled a function of: {', '.join(missing) or 'none'}.", ""]
    out += ["Every product file: files.tsv. The functions only tests run: tests-only.tsv (file, line, function, "
            "lines), `grep '^daemon/core/' tests-only.tsv` gives a folder's.", ""]

    with open(os.path.join(out_dir, "tables.md"), "w") as f:
        f.write("\n".join(out))
    with open(os.path.join(out_dir, "files.tsv"), "w") as f:
        f.write("file\tfunctions\tfn real programs\tfn whole suite\tfn only tests\tlines\tlines real programs\t"
                "lines whole suite\n")
        for path, r in sorted(files.items()):
            f.write(f"{path}\t{r.f['all']}\t{r.f['real']}\t{r.f['suite']}\t{r.f['suite'] - r.f['real']}\t"
                    f"{r.l['all']}\t{r.l['real']}\t{r.l['suite']}\n")
    with open(os.path.join(out_dir, "tests-only.tsv"), "w") as f:
        f.write("file\tline\tfunction\tlines\n")
        for path, line, name, size in sorted(tests_only):
            f.write(f"{path}\t{line}\t{short_name(name)}\t{size}\n")
    print("\n".join(out[:printed]))
    print(f"{len(never)} files the real programs never enter, and every table: {out_dir}/tables.md; every file: "
          f"files.tsv; the {len(tests_only)} functions only tests run: tests-only.tsv")


if __name__ == "__main__":
    main()
