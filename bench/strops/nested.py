# A hash of arrays of hashes with 100,000 elements: built, sorted, reported.
data = {}
for i in range(1, 100001):
    data.setdefault('g%d' % (i % 50), []).append({'id': i, 'name': 'item%d' % i})
total = 0
for g in sorted(data):
    s = sorted(data[g], key=lambda e: -e['id'])
    total += s[0]['id'] + len(s)
print(total)
