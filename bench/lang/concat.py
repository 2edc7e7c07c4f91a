s = ""
for i in range(1, 1000001):
    s += "x%d," % i
print(len(s))
