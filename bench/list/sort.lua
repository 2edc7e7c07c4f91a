local v = {}
for i = 1, 300000 do v[i] = (i * 613) % 1000003 end
local function report(l)
  local s = 0
  for i = 1, #l, 1000 do s = s + tonumber(l[i]) end
  print(l[1] .. " " .. l[#l] .. " " .. s)
end
local function copy(t) local c = {} for i = 1, #t do c[i] = t[i] end return c end
local a = copy(v); table.sort(a); report(a)
a = copy(v); table.sort(a, function(x, y) return x > y end); report(a)
a = {} for i = 1, #v do a[i] = tostring(v[i]) end table.sort(a); report(a)
a = copy(v); table.sort(a, function(x, y)
  local mx, my = x % 1000, y % 1000
  if mx ~= my then return mx < my end
  return x > y end); report(a)
