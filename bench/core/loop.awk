BEGIN { i = 0; t = 0; while (i < 10000000) { i++; t = t + i * 2 } printf "%.0f\n", t }
