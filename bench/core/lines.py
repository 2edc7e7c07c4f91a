import sys
n = 0
nbytes = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        n += 1
        nbytes += len(line)
print(n, nbytes)
