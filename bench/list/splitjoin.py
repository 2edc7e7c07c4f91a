import sys
total = 0
length = 0
with open(sys.argv[1]) as f:
    for line in f:
        fields = line[:-1].split(",")
        total += int(fields[2])
        length += len("|".join(fields))
print("%d %d" % (total, length))
