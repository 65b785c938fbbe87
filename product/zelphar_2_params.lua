-- The parameter set of Zelphar 2: the host-visible parameters, in host
-- order (index 1 first), with their ranges, texts and the module parameters
-- of the graph (zelphar_2_graph) that each one drives. See params.lua for
-- the fields of a description. Conversion functions run on the audio
-- thread: they compute and allocate nothing.

local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

local function semitonesToOctaves(semitones)
  return semitones / 12
end

-- Resonator bodies, in the order of their type codes (50 the first).
local BODY_LABELS = {
  'Harmonic', 'Beam', 'Stiff beam', 'Membrane', 'Rect. membrane', 'Plate',
  'Closed tube', 'Open tube',
}
local function bodyToType(index)
  return 49 + index
end

-- Mode counts of the resonator's quality settings 0..3.
local MODE_LABELS = { '4', '17', '31', '71' }
local function modesToQuality(index)
  return index - 1
end

-- The mallet takes its parameters as controller positions (0..127) only:
-- these give the position nearest to a plain value of a parameter whose
-- range is min..max. Position 64 is the middle of a linear range.
local function linearPosition(min, max)
  return function(value)
    return math.floor((value - min) / (max - min) * 127 + 0.5)
  end
end
local function exponentialPosition(min, max)
  local logRatio = math.log(max / min)
  return function(value)
    return math.floor(127 * math.log(value / min) / logRatio + 0.5)
  end
end

-- The same value for both resonators (A and B) of the pitch modulator.
local function bothPitches(parameter, convert)
  return {
    { module = 'pitch', parameter = parameter .. 'A', convert = convert },
    { module = 'pitch', parameter = parameter .. 'B', convert = convert },
  }
end

local list = {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    kind = 'linear', min = -60, max = 6, default = -6, unit = 'dB', digits = 1,
    minusInfinity = true,
    target = { module = 'master', parameter = 'Gain', convert = dbToGain },
  },
  {
    key = 'transpose', name = 'Transpose', group = 'Master', shortName = 'Transp',
    kind = 'integer', min = -24, max = 24, default = 0, unit = 'st',
    targets = bothPitches('BasePitch', semitonesToOctaves),
  },
  {
    key = 'strength', name = 'Strength', group = 'Mallet', shortName = 'Strength',
    kind = 'exponential', min = 0.001, max = 1, default = 0.1, digits = 3,
    target = { module = 'mallet', parameter = 'strenght', mode = 'position',
              convert = exponentialPosition(0.001, 1) },
  },
  {
    key = 'velocity', name = 'Velocity', group = 'Mallet', shortName = 'Velocity',
    kind = 'linear', min = 0, max = 3, default = 1, digits = 2,
    target = { module = 'mallet', parameter = 'strenght_mod', mode = 'position',
              convert = linearPosition(-3, 3) },
  },
  {
    key = 'stiffness', name = 'Stiffness', group = 'Mallet', shortName = 'Stiff',
    kind = 'exponential', min = 2, max = 5000, default = 500,
    target = { module = 'mallet', parameter = 'stiffness', mode = 'position',
              convert = exponentialPosition(2, 5000) },
  },
  {
    key = 'noise', name = 'Noise', group = 'Mallet', shortName = 'Noise',
    kind = 'linear', min = -4, max = 4, default = 0, digits = 2,
    target = { module = 'mallet', parameter = 'noise_amount', mode = 'position',
              convert = linearPosition(-4, 4) },
  },
  {
    key = 'body', name = 'Type', group = 'Resonator', shortName = 'Type',
    kind = 'enum', labels = BODY_LABELS, default = 1,
    target = { module = 'resonator', parameter = 'type_a', convert = bodyToType },
  },
  {
    key = 'modes', name = 'Modes', group = 'Resonator', shortName = 'Modes',
    kind = 'enum', labels = MODE_LABELS, default = 2,
    target = { module = 'resonator', parameter = 'quality_a', convert = modesToQuality },
  },
  {
    key = 'decay', name = 'Decay', group = 'Resonator', shortName = 'Decay',
    kind = 'exponential', min = 0.005, max = 100, default = 1, unit = 's',
    target = { module = 'resonator', parameter = 'decay_a' },
  },
  {
    key = 'damping', name = 'Damping', group = 'Resonator', shortName = 'Damping',
    -- The decay after the key is let go, as a share of Decay.
    kind = 'exponential', min = 0.001, max = 1, default = 0.1, unit = '%', scale = 100,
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
  {
    key = 'pitch_env', name = 'Pitch Env', group = 'Resonator', shortName = 'PitchEnv',
    kind = 'linear', min = -1, max = 1, default = 0, unit = 'oct', digits = 2,
    targets = bothPitches('PitchEnvAmount'),
  },
  {
    key = 'pitch_env_time', name = 'Pitch Env Time', group = 'Resonator', shortName = 'PEnvTime',
    kind = 'exponential', min = 0.001, max = 2, default = 0.05, unit = 's', digits = 3,
    targets = bothPitches('PitchEnvTime'),
  },
  {
    key = 'noise_level', name = 'Noise Level', group = 'Noise', shortName = 'NoiseLvl',
    kind = 'linear', min = 0, max = 1, default = 0.05, digits = 3,
    target = { module = 'noise', parameter = 'Volume' },
  },
  {
    key = 'noise_decay', name = 'Noise Decay', group = 'Noise', shortName = 'NoiseDcy',
    kind = 'exponential', min = 0.001, max = 2, default = 0.05, unit = 's', digits = 3,
    target = { module = 'noise', parameter = 'D' },
  },
  {
    key = 'mallet_mix', name = 'Mallet Mix', group = 'Mix', shortName = 'MalletMx',
    kind = 'linear', min = 0, max = 1, default = 0, digits = 2,
    target = { module = 'mix', parameter = 'MalletGain' },
  },
  {
    key = 'noise_mix', name = 'Noise Mix', group = 'Mix', shortName = 'NoiseMix',
    kind = 'linear', min = 0, max = 1, default = 0, digits = 2,
    target = { module = 'mix', parameter = 'NoiseGain' },
  },
}

-- Module values published as the engine's output values: none.
list.stateFloats = {}

return list
