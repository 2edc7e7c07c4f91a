import os, sys
with open(sys.argv[1], "w") as out:
    for i in range(1000000):
        out.write(str(i) + " item\n")
print(os.path.getsize(sys.argv[1]))
