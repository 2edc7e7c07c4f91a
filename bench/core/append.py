# A bytearray is python's growable string (str += copies here).
s = bytearray()
for i in range(1, 1000001):
    s += b"ab"
print(len(s))
