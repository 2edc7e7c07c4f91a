import sys
n = b = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        n += 1
        b += len(line)
print(n, b)
