v = [(i * 613) % 1000003 for i in range(1, 300001)]
def report(l):
    s = sum(int(l[i]) for i in range(0, len(l), 1000))
    print("%s %s %d" % (l[0], l[-1], s))
report(sorted(v))
report(sorted(v, reverse=True))
report(sorted(str(x) for x in v))
report(sorted(v, key=lambda x: (x % 1000, -x)))
