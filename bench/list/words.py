import sys
count = {}
with open(sys.argv[1]) as f:
    for line in f:
        for w in line.split():
            count[w] = count.get(w, 0) + 1
top = sorted(count, key=lambda w: (-count[w], w))
print(len(top))
for w in top[:10]:
    print(w, count[w])
