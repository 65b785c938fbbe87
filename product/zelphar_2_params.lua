-- The parameter set of Zelphar 2: the host-visible parameters, in host
-- order (index 1 first), with their ranges, texts and the module parameters
-- of the graph (zelphar_2_graph) that each one drives. See params.lua for
-- the fields of a description.
local util = require 'util'

local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

local list = {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    kind = 'linear', min = -60, max = 6, default = -6, unit = 'dB', digits = 1,
    minusInfinity = true,
    target = { module = 'volume', parameter = 'Gain', convert = dbToGain },
  },
  {
    key = 'attack', name = 'Attack', group = 'Envelope', shortName = 'Attack',
    kind = 'exponential', min = 0.001, max = 5, default = 0.005, unit = 's',
    target = { module = 'envelope', parameter = 'Attack' },
  },
  {
    key = 'release', name = 'Release', group = 'Envelope', shortName = 'Release',
    kind = 'exponential', min = 0.01, max = 10, default = 0.4, unit = 's',
    target = { module = 'envelope', parameter = 'Release' },
  },
  {
    key = 'waveform', name = 'Waveform', group = 'Oscillator', shortName = 'Wave',
    kind = 'enum', labels = { 'Sine', 'Triangle', 'Saw', 'Square' }, default = 1,
    target = { module = 'oscillator', parameter = 'Waveform', convert = function(v) return v - 1 end },
  },
  {
    key = 'cutoff', name = 'Cutoff', group = 'Filter', shortName = 'Cutoff',
    kind = 'exponential', min = 20, max = 20000, default = 8000, unit = 'Hz',
    target = { module = 'filter', parameter = 'Cutoff' },
  },
  {
    key = 'stereo', name = 'Stereo', group = 'Master', shortName = 'Stereo',
    kind = 'switch', default = 2,
    target = { module = 'width', parameter = 'Stereo', convert = function(v) return v - 1 end },
  },
}

-- Module values published as the engine's output values: none yet.
list.stateFloats = {}

return list
