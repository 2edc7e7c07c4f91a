import os, sys
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as out:
    for line in src:
        out.write(line)
print(os.path.getsize(sys.argv[2]))
