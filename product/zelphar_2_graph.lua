-- The synth graph of Zelphar 2, built by the engine through the graph
-- library it hands to createVozOzeva.
local graph = {}

function graph.createVozOzeva(lib)
end

return graph
