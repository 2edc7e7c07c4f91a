#!/usr/bin/env python3
"""The grep job of regex_bench with python3's re: count the lines of FILE
that match PATTERN.  Prints "grep python <matches> <seconds> <MB/s>"."""
import os
import re
import sys
import time


def main():
    path, pattern = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    lines = data.splitlines(keepends=True)
    search = re.compile(pattern.encode()).search
    t0 = time.perf_counter()
    matches = sum(1 for line in lines if search(line))
    secs = time.perf_counter() - t0
    print("grep python %d %.3f %.1f" % (matches, secs, len(data) / 1e6 / secs))


if __name__ == "__main__":
    main()
