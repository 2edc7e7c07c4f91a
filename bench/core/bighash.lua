local h = {}
for i = 1, 1000000 do h["key" .. i] = i end
local t = 0
for i = 1, 1000000 do t = t + h["key" .. i] end
for i = 1, 500000 do h["key" .. (i * 2)] = nil end
local c, n = 0, 0
for k in pairs(h) do c = c + 1; n = n + #k end
print(t .. " " .. c .. " " .. n)
