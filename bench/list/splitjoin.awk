BEGIN { FS = "," }
{ total += $3; out = $1; for (i = 2; i <= NF; i++) out = out "|" $i; len += length(out) }
END { printf "%.0f %.0f\n", total, len }
