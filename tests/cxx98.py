#!/usr/bin/env python3
"""Where no Qt 4.8 is at hand, finds C++11 and later in sources that must also build as C++98
with Qt 4.8: each file is compiled, with the flags its target has in this Qt 5/6 tree, by clang
with -Wc++98-compat. What comes from the toolkit's own headers and macros is not ours and is
left out. The program's own files are also searched for Qt 5-only API by name. A header is
compiled on its own with the flags of the source of the same name.

usage: cxx98.py BUILD_DIR --clang CLANG++ --program FILE... --tests FILE...
"""

import json
import os
import re
import shlex
import subprocess
import sys

QT5_ONLY = re.compile(r"\b(QOverload|qOverload|Q_DECL_OVERRIDE|Q_NULLPTR|QStringLiteral|"
                      r"QRegularExpression|qInstallMessageHandler|qWaitForWindowExposed|QTRY_VERIFY|"
                      r"QTRY_COMPARE|QTemporaryDir|QTEST_GUILESS_MAIN|QElapsedTimer::nsecsElapsed)\b"
                      r"|connect\([^;]*&[A-Z][A-Za-z]*::")


def modern_only_lines(path):
    """Lines inside "#if __cplusplus >= 2011..." (and later) branches: there C++11 is meant."""
    lines = set()
    stack = []  # per open #if: whether its current branch is for C++11 and later
    with open(path) as f:
        for n, line in enumerate(f, 1):
            d = re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", line)
            if d:
                word, rest = d.groups()
                modern = bool(re.search(r"__cplusplus\s*>=?\s*20\d\d", rest))
                if word in ("if", "ifdef", "ifndef"):
                    stack.append(modern)
                elif word == "elif" and stack:
                    stack[-1] = modern
                elif word == "else" and stack:
                    stack[-1] = False
                elif word == "endif" and stack:
                    stack.pop()
                continue
            if any(stack):
                lines.add(n)
    return lines


# Bound of one compilation, in seconds (Qt's headers take a few).
TIMEOUT = 300


def compile_command(commands, path):
    if path.endswith(".h"):
        path = path[:-2] + ".cpp"
    for entry in commands:
        if os.path.realpath(entry["file"]) == os.path.realpath(path):
            words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            return entry["directory"], words
    return None, None


def language_findings(build, clang, path, commands):
    path = os.path.abspath(path)
    directory, words = compile_command(commands, path)
    if not words:
        return [f"{path}: not compiled in {build}"]
    source = path[:-2] + ".cpp" if path.endswith(".h") else path
    argv = [clang]
    skip = False
    for w in words[1:]:
        if skip:
            skip = False
            continue
        if w in ("-o", "-c"):
            skip = w == "-o"
            continue
        if w == source or os.path.realpath(os.path.join(directory, w)) == os.path.realpath(source):
            continue
        if w.startswith("-W") or w.startswith("-fsanitize") or w in ("-fno-sanitize-recover=undefined",):
            continue
        # The toolkit's headers are system headers: their C++11 is not ours.
        argv.append(w)
    if not any(w.startswith("-std=") for w in argv):
        # The compiler's own default satisfied the toolkit; clang's may not (Qt 6: C++17).
        argv.append("-std=gnu++17")
    argv += ["-fsyntax-only", "-Wno-everything", "-Wc++98-compat",
             "-fno-color-diagnostics",
             "-fmacro-backtrace-limit=1"] + (["-x", "c++"] if path.endswith(".h") else []) + [path]
    try:
        done = subprocess.run(argv, cwd=directory, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return [f"{path}: {clang} did not finish within {TIMEOUT}s"]
    except OSError as e:
        return [f"{path}: cannot run {clang}: {e.strerror}"]
    findings = []
    meant = modern_only_lines(path)
    if done.returncode != 0 and " error: " not in done.stderr:
        findings.append(f"{path}: {os.path.basename(clang)} failed: {done.stderr.strip()[-300:]}")
    lines = done.stderr.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"(.+?):(\d+):\d+: (warning|error|fatal error): (.*)", line)
        if not m:
            continue
        if m.group(3) != "warning":
            findings.append(line)
            continue
        # A warning inside the toolkit's macros is reported where the macro is used.
        follow = []
        for next_line in lines[i + 1:i + 8]:
            if re.match(r".+?:\d+:\d+: (warning|error): ", next_line) or next_line.startswith("In file included"):
                break
            follow.append(next_line)
        follow = "\n".join(follow)
        if re.search(r"note: expanded from macro '(Q_|QT_|QTEST|QFETCH|QCOMPARE|QVERIFY|QFAIL|QSKIP|"
                     r"SIGNAL|SLOT|qDebug|qWarning|qFatal|qPrintable|foreach|QBENCHMARK|QEXPECT)", follow):
            continue
        if os.path.realpath(m.group(1)).startswith(os.path.realpath(build)):
            continue  # moc's output
        places = [(m.group(1), int(m.group(2)))] + [
            (n.group(1), int(n.group(2))) for n in re.finditer(r"(\S+?):(\d+):\d+: note: expanded from macro", follow)]
        if any(os.path.realpath(f) == path and line_no in meant for f, line_no in places):
            continue
        findings.append(line)
    return findings


def main(argv):
    build = argv[0]
    program, tests, mode, clang = [], [], None, "clang++"
    for a in argv[1:]:
        if a in ("--clang", "--program", "--tests"):
            mode = a
        elif mode == "--clang":
            clang, mode = a, None
        elif mode == "--program":
            program.append(a)
        else:
            tests.append(a)
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    findings = []
    for path in program:
        with open(path) as f:
            for n, line in enumerate(f, 1):
                code = re.sub(r'"(?:\\.|[^"\\])*"', '""', line.split("//")[0])
                if QT5_ONLY.search(code):
                    findings.append(f"{path}:{n}: not in Qt 4.8: {line.strip()}")
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        for found in pool.map(lambda path: language_findings(build, clang, path, commands), program + tests):
            findings += found
    for f in findings:
        print(f)
    if findings:
        print(f"cxx98.py: {len(findings)} findings: not C++98 / Qt 4.8", file=sys.stderr)
        return 1
    print(f"cxx98.py: {len(program) + len(tests)} files hold to C++98 (clang -Wc++98-compat)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
