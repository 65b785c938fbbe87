-- The parameter set of Zelphar 2: the host-visible parameters, in host
-- order (index 1 first), with their ranges, texts and the module parameters
-- of the graph (zelphar_2_graph) that each one drives. See params.lua for
-- the fields of a description. Conversion functions run on the audio
-- thread: they compute and allocate nothing.

local VOICES = 4

local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

-- The same parameter of every voice input of both mixers.
local function mixerGains(convert)
  local targets = {}
  for _, mixer in ipairs({ 'mix_left', 'mix_right' }) do
    for voice = 1, VOICES do
      targets[#targets + 1] = { module = mixer, parameter = 'Gain' .. voice, convert = convert }
    end
  end
  return targets
end

local function semitonesToOctaves(semitones)
  return semitones / 12
end

local list = {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    kind = 'linear', min = -60, max = 6, default = -12, unit = 'dB', digits = 1,
    minusInfinity = true,
    targets = mixerGains(dbToGain),
  },
  {
    key = 'transpose', name = 'Transpose', group = 'Master', shortName = 'Transp',
    kind = 'integer', min = -24, max = 24, default = 0, unit = 'st',
    target = { module = 'resonator', parameter = 'frequency_a', convert = semitonesToOctaves },
  },
  {
    key = 'strength', name = 'Strength', group = 'Mallet', shortName = 'Strength',
    kind = 'exponential', min = 0.001, max = 1, default = 0.1, digits = 3,
    target = { module = 'mallet', parameter = 'strenght' },
  },
  {
    key = 'velocity', name = 'Velocity', group = 'Mallet', shortName = 'Velocity',
    kind = 'linear', min = 0, max = 3, default = 1, digits = 2,
    target = { module = 'mallet', parameter = 'strenght_mod' },
  },
  {
    key = 'stiffness', name = 'Stiffness', group = 'Mallet', shortName = 'Stiff',
    kind = 'exponential', min = 2, max = 5000, default = 500,
    target = { module = 'mallet', parameter = 'stiffness' },
  },
  {
    key = 'noise', name = 'Noise', group = 'Mallet', shortName = 'Noise',
    kind = 'linear', min = -4, max = 4, default = 0, digits = 2,
    target = { module = 'mallet', parameter = 'noise_amount' },
  },
  {
    key = 'decay', name = 'Decay', group = 'Resonator', shortName = 'Decay',
    kind = 'exponential', min = 0.005, max = 100, default = 1,
    target = { module = 'resonator', parameter = 'decay_a' },
  },
  {
    key = 'damping', name = 'Damping', group = 'Resonator', shortName = 'Damping',
    kind = 'exponential', min = 0.001, max = 1, default = 1, digits = 3,
    target = { module = 'resonator', parameter = 'decay0_damped_a' },
  },
  {
    key = 'tone', name = 'Tone', group = 'Resonator', shortName = 'Tone',
    kind = 'linear', min = -3, max = 1, default = -1, digits = 2,
    target = { module = 'resonator', parameter = 'tone_a' },
  },
  {
    key = 'position', name = 'Position', group = 'Resonator', shortName = 'Position',
    kind = 'exponential', min = 0.03, max = 0.5, default = 0.29, digits = 3,
    target = { module = 'resonator', parameter = 'exci_x_a' },
  },
}

-- Module values published as the engine's output values: none.
list.stateFloats = {}

return list
