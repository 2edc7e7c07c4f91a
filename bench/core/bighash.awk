BEGIN {
  for (i = 1; i <= 1000000; i++) h["key" i] = i
  t = 0; for (i = 1; i <= 1000000; i++) t += h["key" i]
  for (i = 1; i <= 500000; i++) delete h["key" (i * 2)]
  c = 0; n = 0; for (k in h) { c++; n += length(k) }
  printf "%.0f %d %d\n", t, c, n
}
