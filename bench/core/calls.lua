local function add3(x, y, z) return x + y + z end
local function twice(n) return add3(n, n, 1) end
local t = 0
for i = 1, 500000 do t = t + twice(i) end
print(t)
