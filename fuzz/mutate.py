#!/usr/bin/env python3
"""Mutation testing of the interpreter: mutates the script tests under t/
and runs each mutant under the sanitizer build, sorting what the sanitizers
report by the top frame of the report.

    fuzz/mutate.py [--build build-asan] [--count 50000] [--jobs 6]
                   [--timeout 5] [--out mutate-out] [--seed N] [--uid 64999]

Mutations: byte changes (flip, insert, delete, repeat a run), token changes
(replace a token by another one of the corpus, by an edge number, delete or
repeat one) and splices (the head of one program joined to the tail of
another at a line boundary); each mutant gets one to four of them.

Each mutant runs as `zarn5.003 prog.zu` in a scratch folder of its own
with the ids of an otherwise unused uid (default 64999, via setpriv; only
when started as root), a time limit, a cap on written file sizes and on
processes, standard input from /dev/null and a fresh environment.  Reports
are grouped by kind and top frame (a deadly signal raised through kill(2),
as `dump` and a program's kill of itself do, is intended and not counted); the first three reproducers of each
group are kept under OUT/FRAME/.  The summary goes to standard output and
OUT/summary.txt.
"""
import argparse, collections, concurrent.futures, os, random, re, resource, shutil, signal
import subprocess, sys, tempfile, time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

EDGE_NUMBERS = [b"0", b"-1", b"1", b"2147483647", b"2147483648", b"-2147483648", b"4294967295",
                b"4294967296", b"9223372036854775807", b"-9223372036854775808", b"1e308", b"-1e308",
                b"2**31", b"2**32", b"2**63", b"2**64", b"-2**31", b"0.5", b"1e-308", b"65536",
                b"268435456", b"100000"]
TOKEN_RE = re.compile(rb"[A-Za-z_][A-Za-z_0-9]*|\d+(?:\.\d+)?|\$[^\sA-Za-z_0-9]|[$@%&*][A-Za-z_]\w*"
                      rb"|=>|->|\*\*|<=>|[=!<>]=|&&|\|\||\.\.|::|=~|!~|<<|>>|\S")


def load_corpus(root):
    progs = []
    for base, _, files in os.walk(os.path.join(root, "t")):
        for f in sorted(files):
            if f.endswith(".zu"):
                with open(os.path.join(base, f), "rb") as fh:
                    progs.append(fh.read())
    return progs


def token_spans(data):
    return [(m.start(), m.end()) for m in TOKEN_RE.finditer(data)]


def mutate_bytes(rng, data, _corpus, _pool):
    if not data:
        return bytes([rng.randrange(256)])
    i = rng.randrange(len(data))
    kind = rng.randrange(4)
    if kind == 0:
        return data[:i] + bytes([data[i] ^ (1 << rng.randrange(8))]) + data[i + 1:]
    if kind == 1:
        return data[:i] + bytes([rng.choice(b"{}[]()$@%&*\\/'\"`#;:,.<>=!?~^|-+0123456789\n\0\x80\xff")]) + data[i:]
    if kind == 2:
        return data[:i] + data[i + rng.randrange(1, 9):]
    j = min(len(data), i + rng.randrange(1, 16))
    return data[:i] + data[i:j] * rng.choice([2, 3, 10, 100]) + data[j:]


def mutate_token(rng, data, _corpus, pool):
    spans = token_spans(data)
    if not spans:
        return mutate_bytes(rng, data, _corpus, pool)
    s, e = rng.choice(spans)
    kind = rng.randrange(4)
    if kind == 0:
        new = rng.choice(pool)
    elif kind == 1:
        new = rng.choice(EDGE_NUMBERS)
    elif kind == 2:
        new = b""
    else:
        new = data[s:e] * rng.choice([2, 3, 50])
    return data[:s] + new + data[e:]


def mutate_splice(rng, data, corpus, _pool):
    other = rng.choice(corpus)
    a = data.split(b"\n")
    b = other.split(b"\n")
    return b"\n".join(a[:rng.randrange(len(a) + 1)] + b[rng.randrange(len(b) + 1):])


MUTATIONS = [mutate_bytes, mutate_token, mutate_token, mutate_splice]


def make_mutant(rng, corpus, pool):
    data = rng.choice(corpus)
    for _ in range(rng.randrange(1, 5)):
        data = rng.choice(MUTATIONS)(rng, data, corpus, pool)
    return data[:200000]


REPORT_RE = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): ?([\w-]*)"
                       r"|(\S+:\d+:\d+): runtime error: (.*)")
FRAME_RE = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (.+?) (\S+?)(?::\d+)*(?::\d+)?$", re.M)
RUNTIME_FRAMES = ("__asan", "__ubsan", "__sanitizer", "__interceptor", "___interceptor", "__libc",
                  "malloc", "free", "calloc", "realloc", "operator new", "operator delete", "mem",
                  "str", "__GI_", "abort", "raise")


# A deadly signal whose first frame is kill(2) was sent on purpose: by `dump`
# (which aborts to leave a core) or by the program's own kill.
FIRST_FRAME_RE = re.compile(r"^\s*#0 0x[0-9a-f]+ in (\S+)", re.M)


def sent_signal(kind, rest):
    first = FIRST_FRAME_RE.search(rest)
    return kind in ("ABRT", "SEGV", "BUS", "FPE", "ILL") and first is not None and first.group(1) == "kill"


def classify(stderr):
    """(kind, top frame) of the first sanitizer report in stderr, or None
    (also for a deadly signal the program sent itself)."""
    m = REPORT_RE.search(stderr)
    if not m:
        return None
    if m.group(1):
        kind = m.group(2) or m.group(1)
        rest = stderr[m.end():]
        if sent_signal(kind, rest):
            return None
        for f in FRAME_RE.finditer(rest):
            name = f.group(1)
            if not name.startswith(RUNTIME_FRAMES):
                return kind, re.sub(r"\(.*", "", name)
        return kind, "?"
    return "runtime-error: " + re.sub(r"[0-9-]+", "N", m.group(4))[:60], m.group(3).rsplit("/", 1)[-1]


def child_limits(seconds):
    def apply():
        os.setsid()
        resource.setrlimit(resource.RLIMIT_CPU, (seconds + 1, seconds + 2))
        resource.setrlimit(resource.RLIMIT_FSIZE, (16 << 20, 16 << 20))
        resource.setrlimit(resource.RLIMIT_NPROC, (256, 256))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    return apply


def run_mutant(args, index, data):
    scratch = tempfile.mkdtemp(prefix="zm-", dir=args.scratch)
    try:
        prog = os.path.join(scratch, "prog.zu")
        with open(prog, "wb") as f:
            f.write(data)
        cmd = [os.path.abspath(os.path.join(args.build, "zarn5.003")), "prog.zu"]
        if os.getuid() == 0:
            os.chown(scratch, args.uid, args.uid)
            os.chown(prog, args.uid, args.uid)
            cmd = ["setpriv", "--reuid=%d" % args.uid, "--regid=%d" % args.uid, "--clear-groups"] + cmd
        env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "TMPDIR": scratch,
               "ASAN_OPTIONS": "detect_leaks=0:allocator_may_return_null=1:handle_abort=1",
               "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}
        p = subprocess.Popen(cmd, cwd=scratch, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, preexec_fn=child_limits(args.timeout))
        try:
            _, err = p.communicate(timeout=args.timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            timed_out = True
            _, err = b"", b""
        # The mutant's group goes, with whatever it left running.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        if timed_out:
            _, err = p.communicate()
        err = err.decode("latin-1")[-200000:]
        return index, data, classify(err), timed_out, p.returncode, err
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(SRC, "build-asan"))
    ap.add_argument("--count", type=int, default=50000)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--timeout", type=int, default=5)
    ap.add_argument("--out", default="mutate-out")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--uid", type=int, default=64999)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    corpus = load_corpus(SRC)
    pool = sorted({m.group(0) for d in corpus for m in TOKEN_RE.finditer(d)})
    os.makedirs(args.out, exist_ok=True)
    args.scratch = tempfile.mkdtemp(prefix="zarn-mutate-")
    os.chmod(args.scratch, 0o755)

    groups = collections.OrderedDict()
    timeouts = 0
    done = 0
    start = time.time()
    stop = False

    def interrupted(*_):
        nonlocal stop
        stop = True   # ^C: finish the running mutants, then summarise
    signal.signal(signal.SIGINT, interrupted)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool_exec:
        pending = set()
        issued = 0
        while (issued < args.count and not stop) or pending:
            while issued < args.count and not stop and len(pending) < args.jobs * 2:
                pending.add(pool_exec.submit(run_mutant, args, issued, make_mutant(rng, corpus, pool)))
                issued += 1
            finished, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
            for fut in finished:
                index, data, found, timed_out, _, err = fut.result()
                done += 1
                timeouts += timed_out
                if found:
                    key = "%s in %s" % found
                    g = groups.setdefault(key, [])
                    g.append(index)
                    if len(g) <= 3:
                        d = os.path.join(args.out, re.sub(r"[^\w.-]+", "_", key)[:100])
                        os.makedirs(d, exist_ok=True)
                        with open(os.path.join(d, "%d.zu" % index), "wb") as f:
                            f.write(data)
                        with open(os.path.join(d, "%d.err" % index), "w") as f:
                            f.write(err)
                    if len(g) == 1:
                        print("new report %s (mutant %d)" % (key, index), flush=True)
                if done % 1000 == 0:
                    print("%d mutants, %d reports in %d groups, %d timeouts, %.0f s" %
                          (done, sum(map(len, groups.values())), len(groups), timeouts, time.time() - start), flush=True)
    shutil.rmtree(args.scratch, ignore_errors=True)
    lines = ["seed %d: %d mutants in %.1f minutes with %d workers, %d timed out" %
             (seed, done, (time.time() - start) / 60, args.jobs, timeouts),
             "%d sanitizer reports in %d groups" % (sum(map(len, groups.values())), len(groups))]
    for key, idx in sorted(groups.items(), key=lambda kv: -len(kv[1])):
        lines.append("%6d  %s  (e.g. mutant %d)" % (len(idx), key, idx[0]))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    with open(os.path.join(args.out, "summary.txt"), "w") as f:
        f.write(text)
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main())
