BEGIN { for (i = 1; i <= 200000; i++) h["k" i] = i; t = 0; for (i = 1; i <= 200000; i++) t += h["k" i]; printf "%.0f\n", t }
