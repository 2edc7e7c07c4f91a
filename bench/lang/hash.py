h = {}
for i in range(1, 300001):
    h["key%d" % i] = i
found = 0
for i in range(1, 600001):
    if ("key%d" % i) in h:
        found += 1
print(len(h), found)
