import re
import sys
n = 0
total = 0
first = re.compile(rb"^line (\d+) of the (\w+) text")
last = re.compile(rb"reading$")
with open(sys.argv[1], "rb") as f:
    for line in f:
        m = first.search(line)
        if m:
            n += 1
            if m.group(2) == b"sample":
                total += int(m.group(1))
        if last.search(line.rstrip(b"\n")):
            n += 1
print(n, total)
