# A report: 110,000 rows sorted three times by several keys.
rows = [{'name': 'n%d' % ((i * 7919) % 110000), 'dept': 'd%d' % (i % 37),
         'salary': (i * 613) % 100003, 'age': 20 + (i * 31) % 45} for i in range(110000)]
def report(l):
    s = sum(l[i]['salary'] for i in range(0, len(l), 1000))
    print("%s %s %d" % (l[0]['name'], l[-1]['name'], s))
report(sorted(rows, key=lambda r: (r['dept'], -r['salary'], r['name'])))
report(sorted(rows, key=lambda r: (r['age'], r['name'])))
report(sorted(rows, key=lambda r: (-r['salary'], r['dept'])))
