#!/usr/bin/env python3
"""scripts/lib/reach.py on gcov's own counts of a small tree built as the coverage build builds: a header
function and a template compiled into two objects, a lambda on its function's line, one program whose counts
go to the real programs' tree and one whose counts stay beside the objects. VELMOR_TEST_CXX names the
compiler (default g++)."""
import os
import subprocess
import sys
import tempfile
import unittest

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib", "reach.py")
COMPILER = os.environ.get("VELMOR_TEST_CXX", "g++")

SOURCES = {
    "daemon/x/Shared.h": "#pragma once\n"
                         "inline int twice(int v) { return 2 * v; }\n"
                         "template <typename T> T larger(T a, T b) { return a < b ? b : a; }\n",
    "daemon/x/Real.cpp": '#include "daemon/x/Shared.h"\n'
                         "int fromReal(int v) { return twice(v) + larger(v, 3); }\n",
    "daemon/x/Tested.cpp": '#include "daemon/x/Shared.h"\n'
                           "int fromTest(double v) { return twice(static_cast<int>(larger(v, 1.5))); }\n"
                           "int withLambda(int v) { auto next = [](int x) { return x + 1; }; return v > 100 ? next(v) : v; }\n"
                           "int never(int v) { return v - 1; }\n",
    "tests/real_main.cpp": "int fromReal(int); int main() { return fromReal(1) == 0; }\n",
    "tests/test_main.cpp": "int fromTest(double); int withLambda(int);\n"
                           "int main() { return fromTest(2.0) + withLambda(1) == 0; }\n",
}


def table(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    return rows[1:]


class ReachReading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        source = os.path.realpath(cls.folder.name)
        build = os.path.join(source, "build")
        for name, text in SOURCES.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "w") as f:
                f.write(text)
        os.makedirs(build)

        def compile(name, out):
            subprocess.run([COMPILER, "-O1", "-fno-inline", "--coverage", f"-ffile-prefix-map={source}=.",
                            f"-I{source}", "-c", os.path.join(source, name), "-o", out], cwd=build, check=True)

        for name in ("Real", "Tested"):
            compile(f"daemon/x/{name}.cpp", f"{name}.o")
        for program in ("real_main", "test_main"):
            compile(f"tests/{program}.cpp", f"{program}.o")
            subprocess.run([COMPILER, "--coverage", f"{program}.o", "Real.o", "Tested.o", "-o", program], cwd=build,
                           check=True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("GCOV_")}
        subprocess.run(["./test_main"], cwd=build, env=env, check=True)
        real = dict(env, GCOV_PREFIX=os.path.join(build, "reach", "real"), GCOV_PREFIX_STRIP="0")
        subprocess.run(["./real_main"], cwd=build, env=real, check=True)
        subprocess.run([sys.executable, READER, build, "-j", "2", "--source", source], check=True,
                       stdout=subprocess.DEVNULL)
        cls.files = {row[0]: row[1:] for row in table(os.path.join(build, "reach", "files.tsv"))}
        cls.tests_only = table(os.path.join(build, "reach", "tests-only.tsv"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_functions_count_once_per_place_in_the_source(self):
        # file: functions, run by the real programs, run by the whole suite
        expected = {
            # twice() in both objects, larger() as two instances: two functions, both run by the real program
            "daemon/x/Shared.h": ["2", "2", "2"],
            "daemon/x/Real.cpp": ["1", "1", "1"],
            # the lambda is a function of its own on withLambda's line, and never ran
            "daemon/x/Tested.cpp": ["4", "0", "2"],
        }
        self.assertEqual({name: row[:3] for name, row in self.files.items()}, expected)

    def test_lists_what_only_tests_ran(self):
        self.assertEqual([(row[0], row[1], row[2].split("(")[0]) for row in self.tests_only],
                         [("daemon/x/Tested.cpp", "2", "fromTest"), ("daemon/x/Tested.cpp", "3", "withLambda")])


if __name__ == "__main__":
    unittest.main()
