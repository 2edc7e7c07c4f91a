import sys
sys.setrecursionlimit(200000)
def down(n):
    if n == 0:
        return 0
    return n + down(n - 1)
t = 0
for r in range(1, 21):
    t += down(100000) - r
print(t)
