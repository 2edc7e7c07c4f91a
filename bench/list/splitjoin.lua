local total, len = 0, 0
for line in io.lines(arg[1]) do
  local f, n = {}, 0
  for field in string.gmatch(line, "[^,]*") do n = n + 1; f[n] = field end
  total = total + tonumber(f[3])
  len = len + #table.concat(f, "|")
end
print(string.format("%d %d", total, len))
