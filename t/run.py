#!/usr/bin/env python3
"""Runs the script tests of one or more folders under t/.

A test is a file holding its own expectations in comment lines:
    # expect: LINE            a line of standard output (in order)
    # expect stderr: LINE     a line of standard error
    # expect status: N        the exit status (default 0)
    # args: WORDS             interpreter arguments before the script (shell words)
    # stdin: LINE             a line fed to standard input
    # timeout: SECONDS        default 60
Golden files beside the script (NAME.out, NAME.err) replace the inline lines.
In every expectation and argument, $TMP (the test's private folder), $T_DIR
(the script's folder), $BUILD and $SRC are replaced by their paths.

NAME.zu runs as `zarn5.003 ARGS NAME.zu` with the script copied into $TMP,
which is also the working folder, so messages name it plainly. NAME.sh runs
under bash with ZARN5003, ZARN, SLOTFIX, RECOLLATE, SHIMFORGE, VERIFY, BUILD,
SRC, T_DIR and TMP in its environment.
"""
import argparse, concurrent.futures, difflib, os, shlex, shutil, subprocess, sys, tempfile

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def parse(path):
    exp = {"out": [], "err": [], "status": 0, "args": [], "stdin": [], "timeout": 60,
           "has_out": False, "has_err": False}
    with open(path, encoding="latin-1") as f:
        for line in f:
            s = line.rstrip("\n")
            i = s.find("# ")
            if i < 0:
                continue
            body = s[i + 2:]
            for key, field in (("expect stderr:", "err"), ("expect:", "out")):
                if body.startswith(key):
                    v = body[len(key):]
                    exp[field].append(v[1:] if v.startswith(" ") else v)
                    break
            else:
                if body.startswith("expect status:"):
                    exp["status"] = int(body.split(":", 1)[1])
                elif body.startswith("args:"):
                    exp["args"] += shlex.split(body.split(":", 1)[1])
                elif body.startswith("stdin:"):
                    v = body.split(":", 1)[1]
                    exp["stdin"].append(v[1:] if v.startswith(" ") else v)
                elif body.startswith("timeout:"):
                    exp["timeout"] = float(body.split(":", 1)[1])
    return exp

def golden(path, ext):
    g = os.path.splitext(path)[0] + ext
    if os.path.exists(g):
        with open(g, encoding="latin-1") as f:
            return f.read()
    return None

def run_one(path, build):
    exp = parse(path)
    tmp = tempfile.mkdtemp(prefix="zt-")
    subst = {"$TMP": tmp, "$T_DIR": os.path.dirname(path), "$BUILD": build, "$SRC": SRC}
    def sub(s):
        for k, v in subst.items():
            s = s.replace(k, v)
        return s
    env = dict(os.environ)
    env.update(TMP=tmp, T_DIR=os.path.dirname(path), BUILD=build, SRC=SRC,
               ZARN5003=os.path.join(build, "zarn5.003"), ZARN=os.path.join(build, "zarn"),
               SLOTFIX=os.path.join(build, "kit", "slotfix"),
               RECOLLATE=os.path.join(build, "kit", "recollate"),
               SHIMFORGE=os.path.join(build, "kit", "shimforge"),
               VERIFY=os.path.join(build, "kit", "verify"))
    name = os.path.basename(path)
    args = [sub(a) for a in exp["args"]]
    if path.endswith(".sh"):
        cmd = ["bash", path] + args
    else:
        shutil.copy(path, os.path.join(tmp, name))
        cmd = [env["ZARN5003"]] + args + [name]
    stdin = "".join(l + "\n" for l in exp["stdin"]).encode("latin-1")
    try:
        p = subprocess.run(cmd, cwd=tmp, env=env, input=stdin, capture_output=True,
                           timeout=exp["timeout"])
        out, err, status = p.stdout.decode("latin-1"), p.stderr.decode("latin-1"), p.returncode
        if status < 0:
            status = 128 - status
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("latin-1")
        err = (e.stderr or b"").decode("latin-1") + "[timed out after %ss]\n" % exp["timeout"]
        status = "timeout"
    want_out = golden(path, ".out")
    want_err = golden(path, ".err")
    if want_out is None:
        want_out = "".join(l + "\n" for l in exp["out"])
    if want_err is None:
        want_err = "".join(l + "\n" for l in exp["err"])
    want_out, want_err = sub(want_out), sub(want_err)
    problems = []
    if out != want_out:
        problems.append("stdout differs:\n" + "".join(difflib.unified_diff(
            want_out.splitlines(True), out.splitlines(True), "expected", "actual")))
    if err != want_err:
        problems.append("stderr differs:\n" + "".join(difflib.unified_diff(
            want_err.splitlines(True), err.splitlines(True), "expected", "actual")))
    if status != exp["status"]:
        problems.append("status %s, expected %s" % (status, exp["status"]))
    shutil.rmtree(tmp, ignore_errors=True)
    return path, problems

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SRC, "build"))
    ap.add_argument("paths", nargs="+")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    files = []
    for p in a.paths:
        p = os.path.abspath(p)
        if os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                dirs[:] = sorted(d for d in dirs if not d.startswith(("_", ".")) and d not in ("lib", "fixtures"))
                files += [os.path.join(root, n) for n in sorted(names) if n.endswith((".zu", ".sh"))]
        else:
            files.append(p)
    passed = failed = 0
    jobs = int(os.environ.get("ZARN_TEST_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, problems in pool.map(lambda f: run_one(f, build), files):
            if problems:
                failed += 1
                print("FAIL %s" % os.path.relpath(path, SRC))
                for pr in problems:
                    print("  " + pr.replace("\n", "\n  "))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed or not files else 0)

if __name__ == "__main__":
    main()
