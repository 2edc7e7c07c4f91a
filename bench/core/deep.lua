local function down(n)
  if n == 0 then return 0 end
  return n + down(n - 1)
end
local t = 0
for r = 1, 20 do t = t + down(100000) - r end
print(t)
