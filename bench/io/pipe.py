import subprocess, sys
p = subprocess.Popen(["cat", sys.argv[1]], stdout=subprocess.PIPE)
n = 0
for line in p.stdout:
    n += 1
p.wait()
print(n)
