i = 0
t = 0
while i < 10000000:
    i += 1
    t = t + i * 2
print(t)
