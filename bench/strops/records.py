# Formats 200,000 records with sprintf, splits them back and joins fields.
s = 0
for i in range(1, 200001):
    line = "%06d,%s,%.2f,%x" % (i, "name%d" % i, i / 7, i)
    f = line.split(",")
    s += int(f[0]) + len("|".join(reversed(f)))
print(s)
