def add3(x, y, z):
    return x + y + z
def twice(n):
    return add3(n, n, 1)
t = 0
for i in range(1, 500001):
    t += twice(i)
print(t)
