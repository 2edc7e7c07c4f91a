h = {}
for i in range(1, 1000001):
    h["key%d" % i] = i
t = 0
for i in range(1, 1000001):
    t += h["key%d" % i]
for i in range(1, 500001):
    del h["key%d" % (i * 2)]
n = 0
for k in h:
    n += len(k)
print("%d %d %d" % (t, len(h), n))
