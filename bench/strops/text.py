# String functions over a 200,000-iteration loop: tr counts, uc, substr,
# index, repetition.
text = 'The quick brown fox jumps over the lazy dog ' * 4
lower = set('abcdefghijklmnopqrstuvwxyz')
n = 0
for i in range(1, 200001):
    t = text
    n += sum(1 for c in t if c in lower)
    n += t.find('lazy', i % 50)
    n += len(t[i % 100:i % 100 + 20].upper())
print(n)
