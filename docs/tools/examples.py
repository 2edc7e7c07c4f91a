#!/usr/bin/env python3
"""Checks the manual pages under docs/man against the built programs.

    examples.py run [--build DIR] [-v] [PAGE...]   run every example, compare its output
    examples.py list [PAGE...]                     show the examples that would run
    examples.py builtins [--keywords FILE]         every built-in has a reference entry
    examples.py modules [--lib DIR]                every module of lib/ has its page

How a page writes an example (man macros):

    .EX                      a program, run as `zarn5.003 prog.zu`
    print "hi\\en";
    .EE
    prints:                  a text line that is exactly "prints:"
    .EX                      the standard output and standard error it shows
    hi
    .EE

A block whose first line begins with "$ " is a shell session: each "$ " line
is a command run by bash (zarn5.003 and the kit programs on PATH) and the
other lines are the output the commands show, standard error included.

Directives are comment lines of the page, acting on the next example:
    .\\" example-file: NAME       the next .EX block is written to NAME instead
    .\\" example-stdin: TEXT      one line of standard input (repeatable)
    .\\" example-args: WORDS      arguments after the program name
    .\\" example-untested: WHY    the next example is shown but not run
and, anywhere in a page:
    .\\" example-requires: MODULE skip the page's examples while lib/ lacks MODULE

The examples of one page run in order in one scratch folder, so a file one
example writes is there for the next. Output is compared exactly; a program
killed by a signal fails even when its output matches.
"""
import argparse, difflib, os, re, shlex, shutil, subprocess, sys, tempfile

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAN = os.path.join(SRC, "docs", "man")

# Escapes allowed inside example blocks and the characters they stand for.
ESCAPES = {"e": "\\", "\\": "\\", "-": "-", "&": "", " ": " ", "(aq": "'", "(dq": '"',
           "(ga": "`", "(ti": "~", "(ha": "^", "fB": "", "fI": "", "fR": "", "fP": "",
           "fC": "", "(rs": "\\", "(at": "@"}
ESCAPE_RE = re.compile(r"\\(\([a-z]{2}|f[BIRPC]|.)")


class PageError(Exception):
    pass


def unescape(line, where):
    def one(m):
        key = m.group(1)
        if key not in ESCAPES:
            raise PageError("%s: unknown escape \\%s in an example" % (where, key))
        return ESCAPES[key]
    return ESCAPE_RE.sub(one, line)


class Example:
    def __init__(self, page, line, kind, body):
        self.page, self.line, self.kind, self.body = page, line, kind, body
        self.expected = None
        self.stdin, self.args, self.untested = [], [], None

    def where(self):
        return "%s:%d" % (os.path.basename(self.page), self.line)


def parse_page(path):
    """Returns (examples, files, required modules) of one page; files are
    (example index it precedes, name, text) so they are written in order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples, files, requires = [], [], []
    pending = {"stdin": [], "args": [], "untested": None, "file": None}
    i, n = 0, len(lines)
    last = None          # the example a "prints:" line would complete
    want_output = False  # a "prints:" line was seen, the next block is output
    while i < n:
        s = lines[i]
        m = re.match(r'^\.\\"\s*example-(\w+):\s?(.*)$', s)
        if m:
            key, val = m.group(1), m.group(2)
            if key == "requires":
                requires.append(val.strip())
            elif key == "stdin":
                pending["stdin"].append(val)
            elif key == "args":
                pending["args"] += shlex.split(val)
            elif key == "untested":
                pending["untested"] = val.strip() or "untested"
            elif key == "file":
                pending["file"] = val.strip()
            else:
                raise PageError("%s:%d: unknown directive example-%s" % (path, i + 1, key))
            i += 1
            continue
        if s.strip() == "prints:":
            if last is None or last.expected is not None:
                raise PageError("%s:%d: prints: without an example before it" % (path, i + 1))
            want_output = True
            i += 1
            continue
        if s.startswith(".EX"):
            start = i + 1
            body = []
            i += 1
            while i < n and not lines[i].startswith(".EE"):
                t = lines[i]
                if t.startswith(('.\\"', "'\\\"")):
                    i += 1
                    continue
                if t.startswith((".", "'")):
                    raise PageError("%s:%d: request inside an example: %s" % (path, i + 1, t))
                body.append(unescape(t, "%s:%d" % (path, i + 1)))
                i += 1
            if i >= n:
                raise PageError("%s:%d: .EX without .EE" % (path, start))
            i += 1
            text = "".join(b + "\n" for b in body)
            if want_output:
                last.expected = text
                want_output = False
                last = None
                continue
            if pending["file"]:
                files.append((len(examples), pending["file"], text))
                pending["file"] = None
                last = None
                continue
            kind = "shell" if body and body[0].startswith("$ ") else "program"
            ex = Example(path, start, kind, text)
            ex.stdin, ex.args, ex.untested = pending["stdin"], pending["args"], pending["untested"]
            pending = {"stdin": [], "args": [], "untested": None, "file": None}
            if kind == "shell":
                ex.expected = "".join(b + "\n" for b in body if not b.startswith("$ "))
            else:
                last = ex
            examples.append(ex)
            continue
        if want_output and s.strip() and not s.startswith((".PP", ".IP", ".RS", ".RE", '.\\"')):
            raise PageError("%s:%d: prints: is not followed by an example block" % (path, i + 1))
        i += 1
    if want_output:
        raise PageError("%s: prints: at the end of the page" % path)
    # Blocks never followed by "prints:" are displays (syntax, fragments), not programs.
    examples = [e for e in examples if e.kind == "shell" or e.expected is not None]
    return examples, files, requires


def module_installed(name):
    return os.path.exists(os.path.join(SRC, "lib", *name.split("::")) + ".zu")


# What "pkg-config zarn" gives for the build tree, so that the pages' C
# examples build as they would against an installed interpreter.
PKG_CONFIG_FILE = """Name: zarn
Description: the Zarn interpreter (build tree)
Version: 5.003
Cflags: -I{src}/include{sanitize}
Libs: -rdynamic -Wl,--whole-archive {build}/libzarn.a -Wl,--no-whole-archive -ldl -lm -lcrypt{sanitize}
"""


def sanitizer_flags(build):
    """The sanitizer options a build tree's library was compiled with."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            if any(l.strip() == "ZARN_SANITIZE:BOOL=ON" for l in f):
                return " -fsanitize=address,undefined"
    except OSError:
        pass
    return ""


def run_example(ex, build, work):
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([build, os.path.join(build, "kit"), env.get("PATH", "")])
    pc = os.path.join(work, ".pkgconfig")
    if not os.path.isdir(pc):
        os.mkdir(pc)
        with open(os.path.join(pc, "zarn.pc"), "w") as f:
            f.write(PKG_CONFIG_FILE.format(src=SRC, build=build, sanitize=sanitizer_flags(build)))
    env["PKG_CONFIG_PATH"] = pc
    for k in ("ZARN5LIB", "ZARNLIB", "ZARN5DB", "JUMP_DIR", "JUMP_LIB"):
        env.pop(k, None)
    env["LC_ALL"] = "C"     # the pages show sorted listings and messages in the C locale
    if re.search(r"dbmopen|GDBM_File|AnyDBM_File", ex.body):
        # In the sanitizer build the leak checker's own tracer faults, now and
        # then, at the exit of a process that loaded GNU dbm (t/io/dbm_processes.sh
        # says the same); the examples' output is still checked.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    stdin = "".join(l + "\n" for l in ex.stdin).encode("latin-1")
    if ex.kind == "shell":
        script = "".join(l[2:] + "\n" for l in ex.body.split("\n") if l.startswith("$ "))
        cmd = ["bash", "-c", script]
    else:
        with open(os.path.join(work, "prog.zu"), "w", encoding="latin-1") as f:
            f.write(ex.body)
        cmd = [os.path.join(build, "zarn5.003"), "prog.zu"] + ex.args
    try:
        p = subprocess.run(cmd, cwd=work, env=env, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=30)
        out = p.stdout.decode("latin-1")
        if p.returncode < 0:
            out += "[killed by signal %d]\n" % -p.returncode
    except subprocess.TimeoutExpired:
        out = "[timed out]\n"
    return out


def pages_of(args):
    if args:
        return [os.path.abspath(p) for p in args]
    return sorted(os.path.join(MAN, p) for p in os.listdir(MAN) if re.search(r"\.\d$", p))


def cmd_run(a):
    build = os.path.abspath(a.build)
    tested = failed = untested = 0
    skipped = []
    for page in pages_of(a.pages):
        examples, files, requires = parse_page(page)
        missing = [m for m in requires if not module_installed(m)]
        if missing:
            skipped.append((os.path.basename(page), missing, len(examples)))
            continue
        # Under the test runner $TMP is the test's own folder.
        work = tempfile.mkdtemp(prefix="zman-", dir=os.environ.get("TMP"))
        try:
            for idx, ex in enumerate(examples):
                for at, name, text in files:
                    if at == idx:
                        with open(os.path.join(work, name), "w", encoding="latin-1") as f:
                            f.write(text)
                if ex.untested:
                    untested += 1
                    if a.verbose:
                        print("untested %s: %s" % (ex.where(), ex.untested))
                    continue
                tested += 1
                out = run_example(ex, build, work)
                if out != ex.expected:
                    failed += 1
                    print("FAIL %s" % ex.where())
                    sys.stdout.writelines("  " + l for l in difflib.unified_diff(
                        ex.expected.splitlines(True), out.splitlines(True), "page", "actual"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    if a.verbose or failed or tested == 0:
        for page, missing, count in skipped:
            print("skipped %s (%d examples): %s not installed" % (page, count, ", ".join(missing)))
        print("%d examples tested, %d failed, %d untested, %d pages skipped"
              % (tested, failed, untested, len(skipped)))
    return 1 if failed or tested == 0 else 0


def cmd_list(a):
    for page in pages_of(a.pages):
        examples, _, requires = parse_page(page)
        for ex in examples:
            note = " (untested: %s)" % ex.untested if ex.untested else ""
            print("%s %s%s" % (ex.where(), ex.kind, note))
    return 0


SYNTAX_WORDS = """__LINE__ __FILE__ __DATA__ __END__ AUTOLOAD BEGIN CORE DESTROY END
EQ GE GT LE LT NE and cmp continue else elsif eq for foreach format ge gt if le local lt
my ne no not or package sub unless until use while x xor""".split()


# Reference entries for operators that are not words of the keyword table.
EXTRA_ENTRIES = {"-X"}


def entries_of(page, pattern):
    names = set()
    with open(page, encoding="utf-8") as f:
        for line in f:
            m = re.match(pattern, line)
            if m:
                for w in m.group(1).replace('"', "").split(","):
                    names.add(unescape(w.strip(), page))
    return names


def cmd_builtins(a):
    words = []
    with open(a.keywords, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'KEYWORD\(\s*\w+,\s*"([^"]+)"', line)
            if m:
                words.append(m.group(1))
    funcs = entries_of(os.path.join(MAN, "zarnfunc.1"), r"^\.SS\s+(.+)$")
    # The language page lists each syntax word it explains on a ".\" keyword:" line
    # beside the text that explains it.
    lang = entries_of(os.path.join(MAN, "zarnlang.7"), r'^\.\\"\s*keyword:\s*(.+)$')
    problems = []
    for w in words:
        if w in SYNTAX_WORDS:
            if w not in lang:
                problems.append("%s: syntax word not explained in zarnlang(7)" % w)
        elif w not in funcs:
            problems.append("%s: built-in without an entry in zarnfunc(1)" % w)
    for w in sorted(funcs - set(words) - EXTRA_ENTRIES):
        problems.append("%s: zarnfunc(1) entry for a word that is not a built-in" % w)
    for p in problems:
        print(p)
    if a.verbose:
        print("%d keywords: %d built-ins, %d syntax words" % (
            len(words), len([w for w in words if w not in SYNTAX_WORDS]),
            len([w for w in words if w in SYNTAX_WORDS])))
    return 1 if problems or not words else 0


def library_modules(lib):
    """The module names of a library folder (File/Copy.zu is File::Copy)."""
    names = []
    for top, _, files in os.walk(lib):
        for f in files:
            if f.endswith(".zu"):
                rel = os.path.relpath(os.path.join(top, f[:-3]), lib)
                names.append(rel.replace(os.sep, "::"))
    return sorted(names)


def cmd_modules(a):
    modules = library_modules(a.lib)
    problems = ["%s: no page %s.3 in docs/man" % (name, name) for name in modules
                if not os.path.exists(os.path.join(MAN, name + ".3"))]
    for p in problems:
        print(p)
    if a.verbose:
        print("%d modules, %d without a page" % (len(modules), len(problems)))
    return 1 if problems or not modules else 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("--build", default=os.path.join(SRC, "build"))
    r.add_argument("-v", "--verbose", action="store_true")
    r.add_argument("pages", nargs="*")
    l = sub.add_parser("list")
    l.add_argument("pages", nargs="*")
    b = sub.add_parser("builtins")
    b.add_argument("--keywords", default=os.path.join(SRC, "interp", "compiler", "keywords.def"))
    b.add_argument("-v", "--verbose", action="store_true")
    m = sub.add_parser("modules")
    m.add_argument("--lib", default=os.path.join(SRC, "lib"))
    m.add_argument("-v", "--verbose", action="store_true")
    a = ap.parse_args()
    try:
        return {"run": cmd_run, "list": cmd_list, "builtins": cmd_builtins,
                "modules": cmd_modules}[a.cmd](a)
    except PageError as e:
        print("page error: %s" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main())
