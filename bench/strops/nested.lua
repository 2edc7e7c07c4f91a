local data, groups = {}, {}
for i = 1, 100000 do
  local g = "g" .. (i % 50)
  if not data[g] then data[g] = {}; groups[#groups + 1] = g end
  local t = data[g]; t[#t + 1] = {id = i, name = "item" .. i}
end
table.sort(groups)
local total = 0
for _, g in ipairs(groups) do
  local s = data[g]
  table.sort(s, function(x, y) return x.id > y.id end)
  total = total + s[1].id + #s
end
print(total)
