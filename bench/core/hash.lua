local h = {}
for i = 1, 200000 do h["k" .. i] = i end
local t = 0
for i = 1, 200000 do t = t + h["k" .. i] end
print(t)
