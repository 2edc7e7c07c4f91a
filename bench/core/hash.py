h = {}
for i in range(1, 200001):
    h["k%d" % i] = i
t = 0
for i in range(1, 200001):
    t += h["k%d" % i]
print(t)
