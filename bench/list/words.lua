local count, keys = {}, {}
for line in io.lines(arg[1]) do
  for w in string.gmatch(line, "%S+") do
    local c = count[w]
    if c then count[w] = c + 1 else count[w] = 1; keys[#keys + 1] = w end
  end
end
table.sort(keys, function(x, y)
  if count[x] ~= count[y] then return count[x] > count[y] end
  return x < y end)
print(#keys)
for i = 1, 10 do print(keys[i] .. " " .. count[keys[i]]) end
