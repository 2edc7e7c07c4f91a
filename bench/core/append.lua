-- A table of pieces is Lua's growable string (.. copies here).
local parts = {}
for i = 1, 1000000 do parts[i] = "ab" end
print(#table.concat(parts))
