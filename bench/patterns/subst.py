import re
import sys
words = 0
length = 0
word = re.compile(rb"\w+")
swap = re.compile(rb"^line (\d+) of")
num = re.compile(rb"(\d+)")
with open(sys.argv[1], "rb") as f:
    for line in f:
        line = line.replace(b"sample", b"SAMPLE", 1)
        line = swap.sub(lambda m: m.group(1) + b": of", line, count=1)
        line = num.sub(lambda m: str(int(m.group(1)) * 2).encode(), line, count=1)
        words += len(word.findall(line))
        length += len(line)
print(words, length)
