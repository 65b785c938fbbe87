-- The parameter set of Zelphar 2: the host-visible parameters, in host
-- order (index 1 first), with their ranges, texts and the module parameters
-- of the graph (zelphar_2_graph) that each one drives, and the module
-- parameters computed from several of them (list.derived). See params.lua
-- for the fields of a description. Conversion functions run on the audio
-- thread: they compute and allocate nothing.
local graph = require 'zelphar_2_graph'

local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

-- The base pitch of both resonators (A and B) of the pitch modulator, in
-- octaves: Transpose's whole semitones, Fine's cents and Octave's octaves
-- together, so that each moves the others' pitch rather than replacing it.
local function basePitch(semitones, cents, octaves)
  return octaves + semitones / 12 + cents / 1200
end

local function clamp(x, low, high)
  if x < low then return low end
  if x > high then return high end
  return x
end

-- The row a Tone falls in (from 0) of rows from firstTone in steps of step,
-- and where between it and the next.
local function rowAt(tone, firstTone, step, count)
  local x = clamp((tone - firstTone) / step, 0, count - 1)
  local i = math.min(math.floor(x), count - 2)
  return i, x - i
end

-- Resonator bodies, in the order of their type codes (50 the first).
local BODY_LABELS = {
  'Harmonic', 'Beam', 'Stiff beam', 'Membrane', 'Rect. membrane', 'Plate',
  'Closed tube', 'Open tube',
}
-- The same for a host's own controls, which show seven characters.
local BODY_HOST_LABELS = {
  'Harmon.', 'Beam', 'St.beam', 'Membr.', 'Rect.mb', 'Plate', 'Cl.tube', 'Op.tube',
}
local MEMBRANE, CLOSED_TUBE, OPEN_TUBE = 4, 7, 8
local function bodyToType(index)
  return 49 + index
end
-- The kettle drum: a membrane over a closed kettle, whose air lowers the
-- modes (1,1), (2,1), (3,1) and (4,1) to about 1 : 1.50 : 1.99 : 2.44 (they
-- give the drum its pitch; the (0,1) mode, which pumps the air, dies within
-- a moment and is left out). The resonator's manual body (type 58) rings
-- these four ratios (its quality 3: 4 modes), the (1,1) mode at the key.
local MANUAL_TYPE, MANUAL_QUALITY = 58, 3
local function isKettle(body, kettle)
  return body == MEMBRANE and kettle == 2
end
local function resonatorType(body, kettle)
  if isKettle(body, kettle) then return MANUAL_TYPE end
  return bodyToType(body)
end
local function isTube(body)
  return body == CLOSED_TUBE or body == OPEN_TUBE
end

-- Mode counts of the resonator's quality settings 0..3.
local MODE_LABELS = { '4', '17', '31', '71' }
local function modesToQuality(index)
  return index - 1
end
local function resonatorQuality(modes, body, kettle)
  if isKettle(body, kettle) then return MANUAL_QUALITY end
  return modesToQuality(modes)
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

-- Velocity. A note of velocity v strikes with an amplitude that a curve of
-- u = v / 127 gives, 1 at full velocity; the Velocity value n blends the
-- curves linearly: 0 strikes every note alike, 1 the soft curve u (2 - u)
-- (velocity 100 0.4 dB below 127, 64 2.5 dB, 40 5.5 dB, 20 10.6 dB), 2 the
-- amplitude u (64 6 dB below 127), 3 u^2 (64 12 dB below). A softer strike
-- is also a longer one, with touch t = min(n, 1): the mallet's cut-off
-- falls HARDNESS_OCTAVES x t octaves per unit of (v - 127) / 63 below its
-- Stiffness (velocity 40 1.4 octaves below at t = 1) and its strength
-- IMPULSE_SHARE as many, so that the stroke's impulse (strength over
-- cut-off), which sets the level of the partials under the cut-off, rises a
-- little as the stroke softens and those partials keep about the curve's
-- level; the mallet's contact noise (its Noise amount) falls CONTACT_NOISE x
-- t per unit, and the noise burst NOISE_OCTAVES x t octaves.
local HARDNESS_OCTAVES = 1
local IMPULSE_SHARE = 0.7
local CONTACT_NOISE = 1
local NOISE_OCTAVES = 3
local function curveWeight(k)
  return function(n)
    return math.max(0, 1 - math.abs(n - k))
  end
end
local function touch(n)
  return math.min(n, 1)
end
local function hardnessGain(n)
  return HARDNESS_OCTAVES * touch(n) / graph.STIFFNESS_MOD_OCTAVES
end
local function hardnessStrengthGain(n)
  return IMPULSE_SHARE * HARDNESS_OCTAVES * touch(n) / graph.STRENGTH_MOD_OCTAVES
end
-- The hardness exponent at which the mallet's cut-off reaches its top.
local function hardnessTop(stiffness)
  return math.log(graph.MALLET_TOP_HZ / stiffness) / math.log(2) / graph.STIFFNESS_MOD_OCTAVES
end
local function noiseVelocityDepth(n)
  return NOISE_OCTAVES * touch(n)
end
local contactNoisePosition = linearPosition(-3, 3)
local function contactNoiseDepth(n)
  return contactNoisePosition(CONTACT_NOISE * touch(n))
end
-- The old Velocity m (the strength of velocity v 2^(2 m (w - 1)) times full
-- velocity's, w = (v - 64) / 63, m the strength mod of the mallet at the
-- nearest controller position) as the blend that strikes velocity 40 alike:
-- the curves differ least there over the range a player uses.
local U40 = 40 / 127
local CURVE_AT_40 = { 1, U40 * (2 - U40), U40, U40 * U40 } -- n = 0, 1, 2, 3
local function oldStrengthMod(m)
  return -3 + 6 * math.floor((m + 3) / 6 * 127 + 0.5) / 127
end
local function velocityOfOldDepth(m)
  local at40 = 2 ^ (2 * oldStrengthMod(m) * ((40 - 64) / 63 - 1))
  for k = 1, 3 do
    local high, low = CURVE_AT_40[k], CURVE_AT_40[k + 1]
    if at40 >= low then return k - 1 + (high - math.min(at40, high)) / (high - low) end
  end
  return 3
end

-- Noise Level: the noise burst at full velocity is twice the value, as it
-- was when the exciter's velocity gain reached 2 there (its velocity input
-- is now 0 at full velocity).
-- Over a kettle the burst is the stick's contact: a dense noise
-- (KETTLE_CONTACT_DENSITY draws a second, where the other bodies' bursts
-- hold each drawn value for about a millisecond), which carries the same
-- energy in its band from strike to strike. A burst of a dozen held values
-- put anywhere from 5 to 28 dB of the first 10 ms above 1.5 kHz, and some
-- strikes had no contact to hear. The dense burst is the louder in its
-- band; KETTLE_CONTACT_GAIN takes it back to the sparse one's mean.
local KETTLE_CONTACT_DENSITY = 20000
local KETTLE_CONTACT_GAIN = 0.35
local function noiseVolume(level, body, kettle)
  if isKettle(body, kettle) then return 2 * level * KETTLE_CONTACT_GAIN end
  return 2 * level
end
-- Noise Click: one impulse at each strike through the burst's band, beside
-- the burst. At a Noise Click of v it carries, at the band's centre and
-- middle C, the mean energy of a burst of Noise Level v: a value held for a
-- random time (d draws a second, uniform over -1..1: variance 1/3) has the
-- power spectrum 2 d / (d^2 + w^2) / 3, and under the burst's envelope
-- (taken as straight ramps up over its attack and down over its decay,
-- level over its hold: an energy of (A + D) / 3 + H seconds) its mean
-- energy per unit of band is that times the envelope's, which an impulse of
-- height h at rate CLICK_RATE carries as (h / CLICK_RATE)^2. The band
-- follows the key, and the height with it: the log of the held spectrum's
-- root over the drums' keys (C1 to C6), by least squares, gives the height
-- at middle C and the octaves it moves per octave of key; and as an
-- impulse through a band of constant Q peaks in proportion to the band's
-- width, where a noise's level grows as its root, the click falls half an
-- octave more per octave of key (CLICK_PEAK_PER_OCTAVE), so that its peak
-- keeps its share of the strike's up the keyboard. Above middle C, where
-- its band lies over the head's highest modes, it brightens the room's
-- tail more than the strike, and the drums use it for their low keys'
-- contact. The noise source draws it against the mallet's push.
local HELD_DENSITY = 1000
local CLICK_RATE = 44100  -- Hz: the noise source scales the impulse to its own rate
local function heldSpectrum(hz)
  local w = 2 * math.pi * hz
  return 2 * HELD_DENSITY / (HELD_DENSITY * HELD_DENSITY + w * w) / 3
end
local CLICK_LOG2, CLICK_PER_OCTAVE
do
  local n, sx, sy, sxx, sxy = 0, 0, 0, 0, 0
  for key = -36, 24 do
    local x = key / 12
    local y = 0.5 * math.log(heldSpectrum(graph.NOISE_BAND * 2 ^ x), 2)
    n, sx, sy, sxx, sxy = n + 1, sx + x, sy + y, sxx + x * x, sxy + x * y
  end
  CLICK_PER_OCTAVE = (n * sxy - sx * sy) / (n * sxx - sx * sx)
  CLICK_LOG2 = (sy - CLICK_PER_OCTAVE * sx) / n
end
local function clickHeight(level, decay)
  local energy = (graph.NOISE_ATTACK + decay) / 3 + graph.NOISE_HOLD
  return 2 * level * CLICK_RATE * 2 ^ CLICK_LOG2 * math.sqrt(energy)
end
local CLICK_PEAK_PER_OCTAVE = -0.5
local function noiseDensity(body, kettle)
  if isKettle(body, kettle) then return KETTLE_CONTACT_DENSITY end
  return HELD_DENSITY
end

-- Pitch Env. The resonator follows its pitch modulation linearly: a mode's
-- frequency moves as sqrt(1 + 2 x 0.693 m) for a modulation of m octaves
-- (low modes; the resonator's first-order form), so m = -0.72 stops it and
-- m = 1 moves it 0.63 octave. The amount sent makes the start of the sweep
-- the octaves shown: m = (4^x - 1) / 1.386.
-- Glide Touch t is the velocity's share of the start (the pitch modulator
-- scales it by 1 + t (velocity - 64) / 63): a strike at full velocity
-- starts 1 + t times the amount sent, so the amount is that part of the
-- full strike's, and Pitch Env is where a full-velocity strike starts at
-- every Glide Touch; at 1 a strike at velocity 64 starts half as far, one
-- at velocity 1 on the note. A touched glide eases out along the
-- modulator's exponential curve, as a gong's glide dies with its ring; at
-- Glide Touch 0 (every state's before it) every strike glides alike, in a
-- straight line.
local PITCH_MODULATION_SLOPE = 2 * 0.693
local function pitchEnvAmount(octaves, glideTouch)
  return (4 ^ octaves - 1) / PITCH_MODULATION_SLOPE / (1 + glideTouch)
end
local function glideCurve(glideTouch)
  if glideTouch > 0 then return 1 end
  return 0
end
-- The octaves an amount of the old (uncalibrated) kind swept at its start,
-- for states saved before the calibration; the lowest Pitch Env for amounts
-- that stopped the modes.
local function octavesOfAmount(amount)
  local square = 1 + PITCH_MODULATION_SLOPE * amount
  if square <= 0.25 then return -1 end
  return clamp(0.5 * math.log(square) / math.log(2), -1, 1)
end

-- Damping. The resonator damps a released key only for a factor below 0.9;
-- the top of the range (0.9 as the host stores it, a float just below 0.9,
-- and up) rings freely.
local FREE_RINGING = 0.9 - 1e-6
local function dampingFactor(value)
  if value >= FREE_RINGING then return 1 end
  return value
end

-- Tone and Decay. Below 0 the resonator shortens a mode's decay by
-- (f / middle C)^Tone, f the mode's frequency. Above 0 it lengthens it by
-- (f / (20 x middle C))^Tone, so a bright Tone shortened every partial under
-- 5.2 kHz, the fundamentals of low notes most (at Tone 1 the fundamental of
-- C2 rang 12 ms and no longer held a pitch). Above 0 the decay sent is
-- Decay x 20^Tone with the decay's key tracking at -Tone: the fundamental
-- of every note rings Decay, the partials above it longer by their ratio to
-- it ^ Tone. Tubes take Decay as it is (their Tone is the loop's low-pass).
-- The resonator runs every decay this sends (up to 100 s x 20 at Tone 1, and
-- that tracked down the keyboard), so Decay is the T60 of middle C's
-- fundamental at every Tone.
local function modalBrightness(tone, body)
  if tone > 0 and not isTube(body) then return tone end
  return 0
end
local function decayTime(decay, tone, body)
  return decay * 20 ^ modalBrightness(tone, body)
end
-- Key Decay: below a bright Tone the key's own law is Tone's, the
-- fundamental of a key p octaves from middle C ringing 2^(Tone p) times
-- Decay, which sets the ring across a note's partials too. Key Decay adds
-- its own octaves of T60 per octave of key, so that the two are set apart:
-- a bar of constant Q (its T60 falling as 1/f) at a steeper Tone, whose
-- mallet's bright contact dies within the first 100 ms, has Key Decay
-- -1 - Tone. At 0 (every earlier state's) the keys ring as Tone gives; it
-- leaves middle C, and so Decay, as it is. Its range keeps the tracking
-- sent within the resonator's (-2..2) at every Tone.
local function decayTracking(tone, body, keyDecay)
  return keyDecay - modalBrightness(tone, body)
end

-- The tubes' Tone. A tube's Tone sets its loop's low-pass, from the note
-- (-1) to 16 times it (1); below -0.5 the loop damps itself within a few
-- periods (at -1 a C4 rang 0.1 s, its click 18 dB above its first 100 ms),
-- below -2.3 the closed tube has no resonance at the note at all. The
-- instrument's Tone, -3..1, reaches a tube as -0.5..1, so that its whole
-- range rings.
local function tubeTone(tone)
  return (3 * tone + 5) / 8
end
local function engineTone(tone, body)
  if isTube(body) then return tubeTone(tone) end
  return tone
end

-- Tube tuning: the loop's low-pass delays the tube, which sounds flat by
-- a number of cents that its Tone sets (431 for the closed tube at -1).
-- Rows by the tube's Tone from -1 in steps of 0.1 (the instrument reaches
-- -0.5..1): a, the cents that tune middle C, and b, the cents per octave of
-- key that keep C2 to C6 within 2 cents; made by tools/make_tube_tuning.py
-- from the loop's pole.
local TUBE_TUNING = {
  firstTone = -1, step = 0.1,
  [CLOSED_TUBE] = {
    a = { 428.99, 384.97, 344.48, 307.40, 273.64, 243.14, 215.37, 190.31, 167.82, 147.76, 129.98,
          114.09, 100.01, 87.56, 76.62, 67.04, 58.58, 51.15, 44.63, 38.94, 33.99 },
    b = { -3.250, -2.854, -2.479, -2.130, -1.813, -1.530, -1.279, -1.059, -0.871, -0.713, -0.580,
          -0.470, -0.379, -0.305, -0.245, -0.197, -0.158, -0.127, -0.102, -0.082, -0.067 },
  },
  [OPEN_TUBE] = {
    a = { 215.86, 194.88, 175.12, 156.68, 139.67, 124.15, 109.94, 97.06, 85.49, 75.17, 66.03,
          57.87, 50.66, 44.29, 38.71, 33.83, 29.53, 25.75, 22.45, 19.58, 17.08 },
    b = { -2.268, -1.952, -1.662, -1.398, -1.166, -0.963, -0.789, -0.641, -0.517, -0.415, -0.332,
          -0.265, -0.211, -0.168, -0.133, -0.106, -0.084, -0.067, -0.054, -0.043, -0.035 },
  },
}
-- Cents at middle C and cents per octave of key at a Tone of the
-- instrument (a between rows by its logarithm, b linearly).
local function tubeTuning(body, tone)
  local rows = TUBE_TUNING[body]
  local i, f = rowAt(tubeTone(tone), TUBE_TUNING.firstTone, TUBE_TUNING.step, #rows.a)
  local a0, a1 = rows.a[i + 1], rows.a[i + 2]
  local b0, b1 = rows.b[i + 1], rows.b[i + 2]
  return a0 * (a1 / a0) ^ f, b0 + (b1 - b0) * f
end
local function frequencyOffset(body, tone)
  if not isTube(body) then return 0 end
  local a = tubeTuning(body, tone)
  return a / 1200
end
local function frequencyTracking(body, tone)
  if not isTube(body) then return 1 end
  local _, b = tubeTuning(body, tone)
  return math.min(1, 1 + b / 1200)
end

-- Levels. The mallet follows the key: its cut-off rises an octave per
-- octave (graph.STIFFNESS_PER_OCTAVE; Stiffness is the cut-off at middle C)
-- and, on the modal bodies, its strength with it, so that the stroke keeps
-- its shape and its impulse against the note and strikes every note's
-- partials alike. Each body then has a level trim (dB, the post-voice
-- mixer's resonator gain) that brings middle C at velocity 100 to the same
-- loudness (-23.3 dBFS over its first 100 ms at the default Volume), or
-- lower where a chord of four notes at full velocity would otherwise peak
-- above -4.5 dBFS on C2, C4 or C6 (before the output's clipper). A tube's
-- level and its rise with the key follow Tone (the loop's losses): its trim
-- and its strength's key tracking (octaves per octave: its level from C2 to
-- C6 flat within 1.5 dB per octave, leaning so that both ends keep the same
-- headroom) are rows by Tone from -3 in steps of 0.5. tools/calibrate_levels.py
-- measures them through the instrument and prints these rows.
local MODAL_TRIM = { -0.9, 0.1, 0.3, 0.1, 0.6, 2.7 }
local TUBE_LEVEL = {
  firstTone = -3, step = 0.5,
  [CLOSED_TUBE] = {
    trim = { 0.8, 0.7, 1.4, 1.4, 0.3, -0.5, -1.1, -1.5, -1.8 },
    perOctave = { 0.119, 0.097, 0.064, 0.014, -0.095, -0.307, -0.533, -0.764, -0.761 },
  },
  [OPEN_TUBE] = {
    trim = { 1.7, 2.1, 2.5, 2.3, 2.2, 1.9, 1.2, 0.4, 0.1 },
    perOctave = { 0.061, 0.033, -0.010, -0.116, -0.255, -0.313, -0.280, -0.223, -0.273 },
  },
}
local function tubeLevel(body, tone)
  local rows = TUBE_LEVEL[body]
  local i, f = rowAt(tone, TUBE_LEVEL.firstTone, TUBE_LEVEL.step, #rows.trim)
  return rows.trim[i + 1] + (rows.trim[i + 2] - rows.trim[i + 1]) * f,
    rows.perOctave[i + 1] + (rows.perOctave[i + 2] - rows.perOctave[i + 1]) * f
end
-- A body's partials start in phase at the strike: where they lie dense
-- (the rectangular membrane most, then the plate, the membrane and the
-- harmonic series) their click stood 12 dB over the first 100 ms of a note,
-- and a chord of four notes, struck at once, four times that. Their output
-- leans by the partials' ratios (the resonator's spectral tilt: each
-- partial at ratio^tilt), so that each body keeps the headroom within the
-- others' loudness. The beams' partials lie far apart and keep a flat
-- output.
local BODY_TILT = { -0.5, 0, 0, -0.5, -1.5, -0.5, 0, 0 }
-- Tilt leans a sound's partials further, by the same law: a body radiates
-- its high partials more efficiently than its low ones (a chime's tube and
-- a gong's plate are thin against the wavelengths of their low modes), so
-- a sound may set its own lean on top of its body's. The resonator takes
-- -2..2 in all, of which Tilt reaches -LEAN_LOW..LEAN_HIGH: Tilt 0 is the
-- body's own lean, and each half of Tilt's range reaches from it to that
-- end (linearly), so that every body leans over the whole range (a body
-- whose own lean is -1.5 reaches -2 at Tilt -2 and LEAN_HIGH at Tilt +2).
-- Above LEAN_HIGH the lowest partial stands more than 40 dB under the 20th
-- (the resonator holds the 20th's level), and the note's loudness would
-- hang on how hard its highest partials happen to be struck. The tubes
-- have no modes to lean: their Tone shapes their partials.
local LEAN_LOW, LEAN_HIGH, TILT_REACH = -2, 1.5, 2
local function engineTilt(body, tilt)
  local own = BODY_TILT[body]
  if tilt >= 0 then return own + tilt * (LEAN_HIGH - own) / TILT_REACH end
  return own + tilt * (own - LEAN_LOW) / TILT_REACH
end
local function bodyTilt(body, tilt)
  return clamp(engineTilt(body, tilt), LEAN_LOW, LEAN_HIGH)
end
-- The resonator's lean holds the lowest partial's level below 0 and the
-- 20th partial's above it, so a lean took the note's loudness with it (at
-- +2 the fundamental falls 52 dB). Tilt leans about the note's loudness
-- instead: the resonator keeps each note's energy over its first 100 ms
-- at what the same strike gives it at the body's own lean (its tilt level,
-- a ratio of two sums over the note's modes with the laws it rings them
-- by: the body's shapes at the strike's position, the mallet's cut-off at
-- that strike, the input's high-pass, Tone's decays and the lean), so
-- that the level follows what each note excites, on every key, at every
-- strike. The tubes have no modes to lean and keep their level as it is.
-- What the editor says of Tilt on a tube.
local function tubeLeavesTilt(body)
  if isTube(body) then return "a tube has no modes to lean; its Tone shapes its partials" end
  return nil
end
-- What the editor says of Position on a tube: a tube rings from its end,
-- and no strike position moves its partials.
local function tubeLeavesPosition(body)
  if isTube(body) then return "a tube rings from its end; no strike position moves its partials" end
  return nil
end
-- What the editor says of Tone From on a tube.
local function tubeLeavesToneFrom(body)
  if isTube(body) then return "a tube has no modes to ring from; its Tone shapes its partials" end
  return nil
end
-- What the editor says of Modes where the body's count of modes is fixed:
-- a tube has none to count, and the kettle drum rings its four.
local function modesLeftBy(body, kettle)
  if isTube(body) then return "a tube has no modes to count; its Tone shapes its partials" end
  if isKettle(body, kettle) then return "a Membrane over a kettle always rings its kettle's four modes" end
  return nil
end
-- What the editor says of Kettle on a body other than the Membrane.
local function kettleNeedsMembrane(body)
  if body ~= MEMBRANE then return "only a Membrane sits over a kettle; choose Membrane in Type" end
  return nil
end
local function keepsTiltLevel(body)
  if isTube(body) then return 0 end
  return 1
end
local function ownLean(body)
  return BODY_TILT[body]
end
local function bodyGain(body, tone)
  local trim
  if isTube(body) then trim = tubeLevel(body, tone) else trim = MODAL_TRIM[body] end
  return 10 ^ (trim / 20)
end

-- Octaves of strength per octave of key.
local function strengthPerOctave(body, tone)
  local perOctave = 1
  if isTube(body) then
    local _
    _, perOctave = tubeLevel(body, tone)
  end
  return perOctave
end
local function noiseKeyTracking(body, tone, kettle)
  if isKettle(body, kettle) then return 0 end
  return strengthPerOctave(body, tone)
end
local function clickKeyTracking(body, tone, kettle)
  if isKettle(body, kettle) then return 0 end
  return strengthPerOctave(body, tone) + CLICK_PER_OCTAVE + CLICK_PEAK_PER_OCTAVE
end
local function strengthKeyGain(body, tone)
  return strengthPerOctave(body, tone) / graph.STRENGTH_MOD_OCTAVES
end
-- The burst's band: around the note (Hz at middle C, octaves per octave of
-- key), except over a kettle, where the burst is the stick's contact with
-- the head and its band is the stick's, the same on every drum and above
-- the drums' modes.
local KETTLE_CONTACT_BAND = 3000
local function noiseBandTracking(body, kettle)
  if isKettle(body, kettle) then return 0 end
  return 1
end
local function noiseBand(body, kettle)
  if isKettle(body, kettle) then return KETTLE_CONTACT_BAND end
  return graph.NOISE_BAND
end
-- Width and Centre: the balance of a key k octaves from middle C is
-- 1 -+ s (k - c) for the left and the right channel, c the Centre in
-- octaves, the two summing to the mono sound: the master's side-chain gain
-- weighs the voices' side signal (each voice's sound times k - c, the
-- graph's centring volumes taking c times the voices' sound from their side
-- signal) by s, with the body's level trim that the mix gives their sum.
-- s is Width over the farthest any MIDI key lies from the centre (key 127
-- PAN_OCTAVES above middle C, key 0 LOWEST_KEY_OCTAVES below), and at least
-- over PAN_OCTAVES: no key passes an edge, which would turn one channel's
-- phase, and about middle C the spread is what it always was.
local LOWEST_KEY_OCTAVES = 5
local function centreOctaves(centre)
  return centre / 12
end
local function spread(width, body, tone, centre)
  local c = centreOctaves(centre)
  local reach = math.max(graph.PAN_OCTAVES, graph.PAN_OCTAVES - c, LOWEST_KEY_OCTAVES + c)
  return width / reach * bodyGain(body, tone)
end
-- The centring volumes' weights of the voices' sound inverted (a centre
-- above middle C) and of their sound (below it).
local function centreBelow(centre)
  return math.max(0, -centreOctaves(centre))
end
local function centreAbove(centre)
  return math.max(0, centreOctaves(centre))
end
-- The tremolo's swing of the voices' lowest partials, with the band-pass's
-- gain taken back and the body's level trim (graph).
local function swingGain(body, tone)
  return graph.FUNDAMENTAL_GAIN * bodyGain(body, tone)
end

-- Room: the room's wet signal at Room 1 is the sum of its reverberators'
-- times the graph's ROOM_SHARE; at 0 they are switched off
-- (message ROOM_ON_OFF, a position: 0 off, ROOM_SEND on as a send, so that
-- none of its input passes while its wet signal fades in). Size is the
-- room's decay, the same in each reverberator: its T60 from ROOM_T60[1] s at
-- 0 to ROOM_T60[2] s at 1, exponentially, from a small room to a hall. A
-- reverberator's decay time is its decay (message ROOM_DECAY, a controller
-- position: 0.4 s at 0 to 4.2 s at 127, exponentially) times its size
-- factor to the power 1.5, so each gets the position of the same T60 (the
-- ends of ROOM_T60 are the longest least and the shortest most of the
-- four).
local ROOM_ON_OFF, ROOM_SEND, ROOM_DECAY = 7, 2, 2
local ROOM_T60 = { 0.6, 4.2 }
local function roomLevel(room)
  return graph.ROOM_SHARE * room
end
local function roomSwitch(room)
  if room > 0 then return ROOM_SEND end
  return 0
end
local LOG_DECAY_RANGE = math.log(4.2 / 0.4)
local function roomDecay(k)
  local factor = graph.roomFactor(k)
  local scale = 0.4 * factor * math.sqrt(factor)
  return function(size)
    local t60 = ROOM_T60[1] * (ROOM_T60[2] / ROOM_T60[1]) ^ size
    local p = math.floor(127 * math.log(t60 / scale) / LOG_DECAY_RANGE + 0.5)
    if p < 0 then return 0 end
    if p > 127 then return 127 end
    return p
  end
end
-- One target per reverberator, after the targets given: convert(k) is the
-- conversion of reverberator k.
local function roomTargets(parameter, convert, targets)
  targets = targets or {}
  for k = 1, #graph.ROOM_FACTORS do
    targets[#targets + 1] = { module = 'room' .. k, parameter = parameter, mode = 'position', convert = convert(k) }
  end
  return targets
end
-- The loops' low-pass by Size (message ROOM_CUTOFF, a position from the
-- brightest): open up to Size ROOM_DARK[1], then closing to ROOM_DARK[2]
-- at 0.5 and ROOM_DARK[3] at 1, in straight lines. The low-pass's pole
-- follows the loops' gain, so one position darkens a short room far more
-- than a long one. Closed in the large rooms, it takes from the 500 Hz
-- and 1 kHz octaves at each pass what the 125 and 250 Hz octaves keep, so
-- that a hall's bass rings at least as long as its middle, as halls' do.
local ROOM_CUTOFF = 4
local ROOM_DARK = { 0.25, 50, 85 }
local function roomCutoff()
  return function(size)
    local p
    if size < 0.5 then
      p = ROOM_DARK[2] * math.max(0, size - ROOM_DARK[1]) / (0.5 - ROOM_DARK[1])
    else
      p = ROOM_DARK[2] + (ROOM_DARK[3] - ROOM_DARK[2]) * (size - 0.5) / 0.5
    end
    return math.floor(math.min(ROOM_DARK[3], p) + 0.5)
  end
end

-- Tremolo Depth: the swing of the level in dB, peak to peak, as the
-- octaves of gain the tremolo's sine reaches either way; its generator is
-- switched off at 0 (a gain of exactly 1).
local DB_PER_OCTAVE = 20 * math.log10(2)
local function tremoloAmount(depth)
  return depth / (2 * DB_PER_OCTAVE)
end
local function isOn(value)
  if value > 0 then return 1 end
  return 0
end

-- Variation: at 1, each strike's level moves by up to LEVEL_CHANCE octaves
-- of strength either way and its hardness by up to HARDNESS_CHANCE octaves
-- of the mallet's cut-off (random levels of the graph's chance, even
-- between the ends), and its position scatters with a standard deviation of
-- POSITION_SCATTER times the position (the resonator's own draw, which
-- starts above 0.02; 0.01 is its least).
--
-- A strike at the middle (Position 0.5) lies on a node of every second
-- mode and removes them: the beam's 2.76x partial, which a tine has none
-- of, lies 99 dB down. A strike off the middle brings them back (0.16 % of
-- the length off puts that partial 40 dB under the fundamental), so the
-- scatter never reaches past the middle: the resonator's draw (a Gaussian
-- made from two 15-bit uniform draws) lies within POSITION_DRAW_LIMIT
-- standard deviations, and the deviation is held to the distance from the
-- Position to the middle over that many. A strike at the middle is not
-- moved at all (its level and hardness still vary); one at 0.35 of the
-- length or nearer an end is never held back.
local LEVEL_CHANCE = 0.2
local HARDNESS_CHANCE = 0.3
local POSITION_SCATTER = 0.07
local MIDDLE = 0.5
local POSITION_DRAW_LIMIT = math.sqrt(-2 * math.log(1 / 32768))
local LEAST_SCATTER = 0.01
local function levelChance(variation)
  return variation * LEVEL_CHANCE / graph.STRENGTH_MOD_OCTAVES
end
local function hardnessChance(variation)
  return variation * HARDNESS_CHANCE / graph.STIFFNESS_MOD_OCTAVES
end
local function positionScatter(variation, position)
  local scatter = LEAST_SCATTER + variation * POSITION_SCATTER
  local reach = (MIDDLE - position) / (POSITION_DRAW_LIMIT * position)
  return math.max(LEAST_SCATTER, math.min(scatter, reach))
end

local list = {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    description = "The output level; above -3.1 dB the output's clipper bends the peaks",
    kind = 'linear', min = -60, max = 6, default = -6, unit = 'dB', digits = 1,
    minusInfinity = true,
    targets = {
      { module = 'master', parameter = 'Gain', convert = dbToGain },
      { module = 'swing_master', parameter = 'Gain', convert = dbToGain },
    },
  },
  {
    key = 'transpose', name = 'Transpose', group = 'Master', shortName = 'Transp',
    description = 'Moves every note by whole semitones',
    kind = 'integer', min = -24, max = 24, default = 0, unit = 'st',
  },
  {
    key = 'strength', name = 'Strength', group = 'Mallet', shortName = 'Strength',
    description = 'How hard the mallet hits: louder, and brighter as the contact gets shorter',
    kind = 'exponential', min = 0.001, max = 1, default = 0.1, digits = 3,
    targets = { { module = 'mallet', parameter = 'strenght', mode = 'position',
                  convert = exponentialPosition(0.001, 1) },
                { module = 'resonator', parameter = 'strike_strength_a', mode = 'position',
                  convert = exponentialPosition(0.001, 1) } },
  },
  {
    key = 'velocity', name = 'Velocity', group = 'Mallet', shortName = 'Velocity',
    description = 'How key velocity shapes the hit: 0 every note alike, 1 gentle, 2 straight, 3 wide',
    kind = 'linear', min = 0, max = 3, default = 1, digits = 2,
    -- The voices' strike values take their gains at once: a voice reads them at its
    -- strike, and the next note plays the new Velocity, ringing or not.
    targets = {
      { module = 'strike', parameter = 'Curve1', convert = curveWeight(0), atOnce = true },
      { module = 'strike', parameter = 'Curve2', convert = curveWeight(1), atOnce = true },
      { module = 'strike', parameter = 'Curve3', convert = curveWeight(2), atOnce = true },
      { module = 'strike', parameter = 'Curve4', convert = curveWeight(3), atOnce = true },
      { module = 'strike', parameter = 'Hardness1', convert = hardnessGain, atOnce = true },
      { module = 'strike', parameter = 'Strength1', convert = hardnessStrengthGain, atOnce = true },
      { module = 'noise', parameter = 'VolumeVelMod', convert = noiseVelocityDepth },
      { module = 'resonator', parameter = 'burst_volume_vel_mod_a', convert = noiseVelocityDepth },
      { module = 'mallet', parameter = 'noise_amount_mod', mode = 'position',
        convert = contactNoiseDepth },
      { module = 'resonator', parameter = 'strike_noise_mod_a', mode = 'position', convert = contactNoiseDepth },
    },
  },
  {
    key = 'stiffness', name = 'Stiffness', group = 'Mallet', shortName = 'Stiff',
    description = "The mallet's hardness at middle C: low a soft felt mallet, high a hard bright one",
    kind = 'exponential', min = 2, max = 5000, default = 500,
    -- The resonator's tilt level hears the mallet's cut-off (with the
    -- graph's stiffness modulation of each strike).
    targets = { { module = 'mallet', parameter = 'stiffness', mode = 'position',
              convert = exponentialPosition(2, 5000) },
              { module = 'resonator', parameter = 'strike_cutoff_a' },
              { module = 'strike', parameter = 'Room2', atOnce = true, convert = hardnessTop } },
  },
  {
    key = 'noise', name = 'Noise', group = 'Mallet', shortName = 'Noise',
    description = "How much of the mallet's hit is noise rather than a clean knock",
    kind = 'linear', min = -4, max = 4, default = 0, digits = 2,
    -- The resonator's tilt level hears the mallet's contact noise.
    targets = { { module = 'mallet', parameter = 'noise_amount', mode = 'position',
                  convert = linearPosition(-4, 4) },
                { module = 'resonator', parameter = 'strike_noise_a', mode = 'position',
                  convert = linearPosition(-4, 4) } },
  },
  {
    key = 'body', name = 'Type', group = 'Resonator', shortName = 'Type',
    description = 'The resonating body: a string-like bar, beams, membranes, a plate or a tube',
    kind = 'enum', labels = BODY_LABELS, hostLabels = BODY_HOST_LABELS, default = 1,
  },
  {
    key = 'modes', name = 'Modes', group = 'Resonator', shortName = 'Modes',
    description = 'How many modes the body rings with: more is richer and costs more processing',
    kind = 'enum', labels = MODE_LABELS, default = 2,
    inactive = { keys = { 'body', 'kettle' }, reason = modesLeftBy },
  },
  {
    key = 'decay', name = 'Decay', group = 'Resonator', shortName = 'Decay',
    description = 'How long the body rings while the key is held (T60 of its lowest mode at middle C)',
    kind = 'exponential', min = 0.005, max = 100, default = 1, unit = 's',
  },
  {
    key = 'damping', name = 'Damping', group = 'Resonator', shortName = 'Damping',
    description = 'The ring after the key is let go, as a share of Decay (from 90 % it rings on)',
    -- The decay after the key is let go, as a share of Decay.
    kind = 'exponential', min = 0.001, max = 1, default = 0.1, unit = '%', scale = 100,
    target = { module = 'resonator', parameter = 'decay0_damped_a', convert = dampingFactor },
  },
  {
    key = 'tone', name = 'Tone', group = 'Resonator', shortName = 'Tone',
    description = 'How much sooner the high modes die than the low ones: low is dark, high bright',
    kind = 'linear', min = -3, max = 1, default = -1, digits = 2,
  },
  {
    key = 'position', name = 'Position', group = 'Resonator', shortName = 'Position',
    description = 'Where the mallet strikes, from the edge (thin, bright) to the middle (hollow)',
    kind = 'exponential', min = 0.03, max = 0.5, default = 0.29, digits = 3,
    target = { module = 'resonator', parameter = 'exci_x_a' },
    inactive = { keys = { 'body' }, reason = tubeLeavesPosition },
  },
  {
    key = 'pitch_env', name = 'Pitch Env', group = 'Resonator', shortName = 'PitchEnv',
    description = 'Where the pitch starts at a full-velocity hit, in octaves from the note, gliding back to it',
    kind = 'linear', min = -1, max = 1, default = 0, unit = 'oct', digits = 2,
  },
  {
    key = 'pitch_env_time', name = 'Pitch Env Time', group = 'Resonator', shortName = 'PEnvTime',
    description = 'How long the glide of Pitch Env takes to land on the note',
    kind = 'exponential', min = 0.001, max = 2, default = 0.05, unit = 's', digits = 3,
    -- Both resonators take the pitch modulator's A pitch and modulation.
    target = { module = 'pitch', parameter = 'PitchEnvTimeA' },
  },
  {
    key = 'noise_level', name = 'Noise Level', group = 'Noise', shortName = 'NoiseLvl',
    description = 'A short burst of noise added to the hit, which the body rings with',
    kind = 'linear', min = 0, max = 1, default = 0.05, digits = 3,
  },
  {
    key = 'noise_decay', name = 'Noise Decay', group = 'Noise', shortName = 'NoiseDcy',
    description = 'How long the noise burst lasts',
    kind = 'exponential', min = 0.001, max = 2, default = 0.05, unit = 's', digits = 3,
    targets = { { module = 'noise', parameter = 'D' }, { module = 'resonator', parameter = 'burst_decay_a' } },
  },
  {
    key = 'mallet_mix', name = 'Mallet Mix', group = 'Mix', shortName = 'MalletMx',
    description = "The mallet's own click, heard directly beside the body",
    kind = 'linear', min = 0, max = 1, default = 0, digits = 2,
    target = { module = 'mix', parameter = 'MalletGain' },
  },
  {
    key = 'noise_mix', name = 'Noise Mix', group = 'Mix', shortName = 'NoiseMix',
    description = "The strike's force and noise burst, heard directly beside the body (the force softened above "
      .. graph.CONTACT_HZ / 1000 .. " kHz)",
    kind = 'linear', min = 0, max = 1, default = 0, digits = 2,
    targets = { { module = 'contact_gain', parameter = 'NoiseGain' }, { module = 'pulse_gain', parameter = 'NoiseGain' } },
  },
  -- Appended after the others, so that a host's saved session keeps every
  -- earlier index; a state of an earlier version has no value for it and
  -- plays with the default (since: the state version that brought it).
  {
    key = 'fine', name = 'Fine', group = 'Master', shortName = 'Fine',
    description = 'Tunes the whole instrument in cents, between the semitones of Transpose',
    kind = 'linear', min = -100, max = 100, default = 0, unit = 'ct', digits = 1, since = 3,
  },
  -- The Membrane over a kettle (On): a kettle drum's four air-loaded modes.
  -- A switch of its own, so that Type keeps its labels and their positions
  -- (a host's automation of Type stays as it was recorded).
  {
    key = 'kettle', name = 'Kettle', group = 'Resonator', shortName = 'Kettle',
    description = "A Membrane over a kettle, as on timpani: its air tunes the drum's modes",
    kind = 'switch', default = 1, since = 3,
    inactive = { keys = { 'body' }, reason = kettleNeedsMembrane },
  },
  -- Whole octaves, for a sound whose heard pitch lies far from its lowest
  -- partial (a chime's strike note, four and a half times its lowest mode):
  -- Transpose keeps its range, and with it the positions of a host's
  -- automation of it.
  {
    key = 'octave', name = 'Octave', group = 'Master', shortName = 'Octave',
    description = 'Moves every note by whole octaves',
    kind = 'integer', min = -2, max = 2, default = 0, unit = 'oct', since = 3,
  },
  -- The stage the instrument plays on, appended after the sound's own
  -- (Fine, Kettle, Octave) in the same state version: a text of an earlier version plays as it did (olderValue:
  -- no spread; the others' defaults are their off values).
  {
    key = 'width', name = 'Width', group = 'Stage', shortName = 'Width',
    description = "How far the notes spread from left to right by key, as a bar instrument's bars lie",
    kind = 'linear', min = 0, max = 1, default = 0.5, unit = '%', scale = 100, digits = 0, since = 3,
    olderValue = 0,
  },
  {
    key = 'room', name = 'Room', group = 'Stage', shortName = 'Room',
    description = "How much of a room the instrument is heard in, beside its dry sound (0 dry)",
    kind = 'linear', min = 0, max = 1, default = 0, unit = '%', scale = 100, digits = 0, since = 3,
    targets = roomTargets(ROOM_ON_OFF, function() return roomSwitch end,
                          { { module = 'room_mix', parameter = 'SideChainGain', convert = roomLevel },
                            { module = graph.ROOM_EARLY.name, parameter = ROOM_ON_OFF, mode = 'position',
                              convert = roomSwitch } }),
  },
  {
    key = 'size', name = 'Size', group = 'Stage', shortName = 'Size',
    description = "How large the room is, by how long its echo rings",
    kind = 'linear', min = 0, max = 1, default = 0.5, unit = '%', scale = 100, digits = 0, since = 3,
    targets = roomTargets(ROOM_CUTOFF, roomCutoff, roomTargets(ROOM_DECAY, roomDecay)),
  },
  {
    key = 'tremolo_rate', name = 'Tremolo Rate', group = 'Stage', shortName = 'TremRate',
    description = "How fast the tremolo moves the level, as a vibraphone's motor turns",
    kind = 'exponential', min = 0.5, max = 10, default = 5.5, unit = 'Hz', since = 3,
    target = { module = 'tremolo_wave', parameter = 'rate' },
  },
  {
    key = 'tremolo_depth', name = 'Tremolo Depth', group = 'Stage', shortName = 'TremDpth',
    description = "How far the tremolo moves the level, from its softest to its loudest point",
    kind = 'linear', min = 0, max = 12, default = 0, unit = 'dB', digits = 1, since = 3,
    targets = {
      { module = 'tremolo_depth', parameter = 'Gain', convert = tremoloAmount },
      { module = 'tremolo_wave', parameter = 'on_off', convert = isOn },
    },
  },
  {
    key = 'variation', name = 'Variation', group = 'Stage', shortName = 'Variatn',
    description = "How much each strike differs in position, hardness and level (0 every strike alike)",
    kind = 'linear', min = 0, max = 1, default = 0, unit = '%', scale = 100, digits = 0, since = 3,
    targets = {
      -- The strikes read the chance only as they strike: switched off, it
      -- falls silent at once rather than over its fade (whose moving zeros
      -- every voice's strike values would follow frame by frame). Its amount goes
      -- first, so that the fade that switching off starts has nothing to fade.
      { module = 'chance', parameter = 'amount', convert = isOn, atOnce = true },
      { module = 'chance', parameter = 'on_off', convert = isOn },
      { module = 'strike', parameter = 'Strength3', convert = levelChance, atOnce = true },
      { module = 'strike', parameter = 'Hardness3', convert = hardnessChance, atOnce = true },
    },
  },
  -- The key in the middle of the spread, appended in the next state version:
  -- a text of an earlier version plays as it did, about middle C.
  {
    key = 'centre', name = 'Centre', group = 'Stage', shortName = 'Centre',
    description = "The key heard in the middle of the spread, in semitones from middle C",
    kind = 'linear', min = -48, max = 48, default = 0, unit = 'st', digits = 1, since = 4,
    olderValue = 0,
    targets = {
      { module = 'centre_high', parameter = 'SideChainGain', convert = centreAbove },
      { module = 'centre_low', parameter = 'SideChainGain', convert = centreBelow },
    },
  },
  -- How the ring falls by key apart from Tone's tilt across a note's
  -- partials; a state of an earlier version rang as Tone alone gave
  -- (olderValue 0).
  {
    key = 'key_decay', name = 'Key Decay', group = 'Resonator', shortName = 'KeyDecay',
    description = 'How much longer (above 0) or shorter high keys ring than Tone makes them, per octave',
    kind = 'linear', min = -1, max = 2, default = 0, digits = 2, since = 4, olderValue = 0,
  },
  -- The lean of the partials beside the body's own, appended in state
  -- version 4: a text of an earlier version leans as its body did (a text
  -- of version 4 has its Tilt brought to the present lean by
  -- upgradeVersion4). The tubes have no modes to lean.
  {
    key = 'tilt', name = 'Tilt', group = 'Resonator', shortName = 'Tilt',
    description = "Leans the partials at the same loudness: above 0 the high ones louder, below 0 the low",
    kind = 'linear', min = -2, max = 2, default = 0, digits = 2, since = 4, olderValue = 0,
    inactive = { keys = { 'body' }, reason = tubeLeavesTilt },
  },
  -- How the strike's velocity moves the pitch glide, appended in state
  -- version 5: a text of an earlier version glides as it did, every strike
  -- alike and straight (olderValue 0).
  {
    key = 'glide_touch', name = 'Glide Touch', group = 'Resonator', shortName = 'GlideTch',
    description = "How much nearer the note a softer hit's glide starts; above 0 the glide also eases out",
    kind = 'linear', min = 0, max = 1, default = 1, digits = 2, since = 5, olderValue = 0,
    targets = {
      { module = 'pitch', parameter = 'PitchEnvVelModA' },
      { module = 'pitch', parameter = 'PitchEnvCurveA', convert = glideCurve },
    },
  },
  -- The partial from which Tone's law runs, appended last, in state version 5
  -- with its off value as the default: a text that has none rings as Tone
  -- alone gave. A chime's lowest partials (its hum) radiate too weakly to
  -- lose more than the partials of its strike note do, and die as those
  -- do, while its hammer's clang above them dies within a fraction of a
  -- second: Tone From sets the partial whose decay the ones below it take,
  -- counting from the lowest in the body's order (1: each partial by its
  -- own frequency, as ever). The tubes' Tone is their loop's low-pass, which
  -- this leaves alone.
  {
    key = 'tone_from', name = 'Tone From', group = 'Resonator', shortName = 'ToneFrom',
    description = "The partial from which Tone shortens the higher ones: the partials below it ring as long as it does",
    kind = 'integer', min = 1, max = 16, default = 1, since = 5,
    target = { module = 'resonator', parameter = 'tone_from_a' },
    inactive = { keys = { 'body' }, reason = tubeLeavesToneFrom },
  },
  -- A click in the burst's band beside it, appended in state version 5
  -- with none (0) as the default: a text that has none strikes as ever.
  {
    key = 'noise_click', name = 'Noise Click', group = 'Noise', shortName = 'NoiseClk',
    description = 'A click in the noise burst\'s band added to the hit, the same at every hit',
    kind = 'linear', min = 0, max = 1, default = 0, digits = 3, since = 5,
  },
}

-- Module parameters that several exported parameters set together: keys
-- name the parameters whose values convert takes, in that order.
list.derived = {
  { keys = { 'body', 'kettle' }, module = 'resonator', parameter = 'type_a', convert = resonatorType },
  { keys = { 'modes', 'body', 'kettle' }, module = 'resonator', parameter = 'quality_a',
    convert = resonatorQuality },
  -- The room's balance holds its share through the fade a new body starts
  -- in every ringing voice (zelphar_2_graph.lua, the room).
  { keys = { 'body', 'kettle' }, module = 'room_side', parameter = 'type', convert = resonatorType },
  { keys = { 'modes', 'body', 'kettle' }, module = 'room_side', parameter = 'quality',
    convert = resonatorQuality },
  { keys = { 'transpose', 'fine', 'octave' }, module = 'pitch', parameter = 'BasePitchA',
    convert = basePitch },
  { keys = { 'pitch_env', 'glide_touch' }, module = 'pitch', parameter = 'PitchEnvAmountA',
    convert = pitchEnvAmount },
  { keys = { 'body', 'tilt' }, module = 'resonator', parameter = 'imp_freq_a', convert = bodyTilt },
  { keys = { 'body' }, module = 'resonator', parameter = 'tilt_level_a', convert = keepsTiltLevel },
  { keys = { 'body' }, module = 'resonator', parameter = 'tilt_reference_a', convert = ownLean },
  { keys = { 'tone', 'body' }, module = 'resonator', parameter = 'tone_a', convert = engineTone },
  { keys = { 'decay', 'tone', 'body' }, module = 'resonator', parameter = 'decay_a',
    convert = decayTime },
  { keys = { 'tone', 'body', 'key_decay' }, module = 'resonator', parameter = 'decay0_mod_a',
    convert = decayTracking },
  { keys = { 'body', 'tone' }, module = 'resonator', parameter = 'frequency_a',
    convert = frequencyOffset },
  { keys = { 'body', 'tone' }, module = 'resonator', parameter = 'frequency_mod_a',
    convert = frequencyTracking },
  { keys = { 'body', 'tone' }, module = 'strike', parameter = 'Strength2',
    convert = strengthKeyGain,
    atOnce = true },
  -- The noise burst is part of the stroke: it follows the key as the
  -- mallet's strength does, so that a low note's burst keeps its share of the
  -- strike (a fixed burst stood 3 octaves stronger against the mallet at C1
  -- than at middle C, and its chance peaks reached the clipper).
  -- Over a kettle the burst is the stick's contact with the head, the same
  -- at every pitch: the kettle drum's modes keep their level down the
  -- keyboard as the mallet's strength falls, and a burst that fell with it
  -- left the low drums without a contact.
  { keys = { 'body', 'tone', 'kettle' }, module = 'noise', parameter = 'VolumePitchMod',
    convert = noiseKeyTracking },
  { keys = { 'body', 'tone', 'kettle' }, module = 'resonator', parameter = 'burst_volume_pitch_mod_a',
    convert = noiseKeyTracking },
  { keys = { 'noise_click', 'noise_decay' }, module = 'noise', parameter = 'Click', convert = clickHeight },
  { keys = { 'noise_click', 'noise_decay' }, module = 'resonator', parameter = 'burst_click_a', convert = clickHeight },
  { keys = { 'body', 'tone', 'kettle' }, module = 'noise', parameter = 'ClickPitchMod', convert = clickKeyTracking },
  { keys = { 'body', 'tone', 'kettle' }, module = 'resonator', parameter = 'burst_click_pitch_mod_a', convert = clickKeyTracking },
  -- A contact band that followed the key sat on the low drums' modes and
  -- rang them: four strikes at once below the drums' range rose up to 11 dB
  -- over the clipper's knee.
  { keys = { 'body', 'kettle' }, module = 'noise', parameter = 'FilterPitchMod', convert = noiseBandTracking },
  { keys = { 'body', 'kettle' }, module = 'resonator', parameter = 'burst_cutoff_pitch_mod_a', convert = noiseBandTracking },
  { keys = { 'body', 'kettle' }, module = 'noise', parameter = 'FilterCutoff', convert = noiseBand },
  { keys = { 'body', 'kettle' }, module = 'resonator', parameter = 'burst_cutoff_a', convert = noiseBand },
  { keys = { 'noise_level', 'body', 'kettle' }, module = 'noise', parameter = 'Volume', convert = noiseVolume },
  { keys = { 'noise_level', 'body', 'kettle' }, module = 'resonator', parameter = 'burst_volume_a', convert = noiseVolume },
  { keys = { 'body', 'kettle' }, module = 'noise', parameter = 'Density', convert = noiseDensity },
  { keys = { 'body', 'kettle' }, module = 'resonator', parameter = 'burst_density_a', convert = noiseDensity },
  { keys = { 'body', 'tone' }, module = 'mix', parameter = 'ResonatorGain',
    convert = bodyGain },
  { keys = { 'width', 'body', 'tone', 'centre' }, module = 'master',
    parameter = 'SideChainGain', convert = spread },
  { keys = { 'width', 'body', 'tone', 'centre' }, module = 'swing_master',
    parameter = 'SideChainGain', convert = spread },
  { keys = { 'body', 'tone' }, module = 'swing_mixer', parameter = 'Gain1',
    convert = swingGain },
  { keys = { 'body', 'tone' }, module = 'swing_mixer', parameter = 'Gain2',
    convert = swingGain },
  { keys = { 'variation', 'position' }, module = 'resonator', parameter = 'exci_error_a',
    convert = positionScatter },
}

-- Values of a state saved before the present meaning of some parameters
-- (state version 1) as they are now (the values it names; those it does not
-- name take their defaults as ever): Velocity then was the octaves of
-- strength per unit of a velocity signal that ran -3..1 (1 at full
-- velocity, where the Strength is struck now), Pitch Env the
-- resonator's modulation amount, a Decay above Tone 0 now counts from the
-- note's fundamental, 20^Tone times longer than before, and a tube's Tone
-- was its loop's own (now (3 Tone + 5) / 8; below -0.5 it damped the loop
-- within a few periods, and takes the lowest Tone).
function list.upgradeVersion1(values)
  -- Full velocity struck with the Strength times 2^m then, the Strength
  -- now.
  if values.strength then
    values.strength = math.min(1, values.strength * 2 ^ oldStrengthMod(values.velocity or 1))
  end
  if values.velocity then values.velocity = velocityOfOldDepth(values.velocity) end
  if values.pitch_env then values.pitch_env = octavesOfAmount(values.pitch_env) end
  local tone = values.tone or -1
  if isTube(values.body or 1) then
    if values.tone then values.tone = clamp((8 * values.tone - 5) / 3, -3, 1) end
  elseif values.decay and tone > 0 then
    values.decay = values.decay * 0.05 ^ tone
  end
end

-- A Tilt of a state saved before Tilt leaned about the note's loudness
-- (state version 4): the resonator leaned clamp(own + Tilt, -2, 2) then, at
-- the level that lean left. Its Tilt becomes the one that leans the same,
-- and its Volume gives back the level the resonator's tilt level now
-- brings (modal.tiltLevel, the engine's own sums, where the script state
-- offers it) to middle C at velocity 100, so that it plays as it did there;
-- keys away from middle C move by what their own modes' sums give.
local function tiltOfLean(own, lean)
  if lean >= own then return (lean - own) * TILT_REACH / (LEAN_HIGH - own) end
  return (lean - own) * TILT_REACH / (own - LEAN_LOW)
end
local VOLUME_FLOOR = -60
local UPGRADE_VELOCITY = 100
local function middleCTiltLevel(values, body)
  if not (modal and modal.tiltLevel) or isTube(body) then return 1 end
  local kettle = values.kettle or 1
  local modes = clamp(math.floor(values.modes or 2), 1, #MODE_LABELS)
  local tone = values.tone or -1
  local n = values.velocity or 1
  local below = (UPGRADE_VELOCITY - 127) / 63
  local cutoff = (values.stiffness or 500) * 2 ^ (HARDNESS_OCTAVES * touch(n) * below)
  local noise = (values.noise or 0) + below * CONTACT_NOISE * touch(n)
  local k = graph.KETTLE_RATIOS
  return modal.tiltLevel(resonatorType(body, kettle), resonatorQuality(modes, body, kettle),
                         values.position or 0.29, decayTime(values.decay or 1, tone, body), engineTone(tone, body),
                         0, bodyTilt(body, values.tilt), ownLean(body), cutoff, k[1], k[2], k[3], k[4], noise)
end
function list.upgradeVersion4(values)
  if not values.tilt then return end
  local body = clamp(math.floor(values.body or 1), 1, #BODY_TILT)
  local own = BODY_TILT[body]
  values.tilt = clamp(tiltOfLean(own, clamp(own + values.tilt, -2, 2)), -TILT_REACH, TILT_REACH)
  local level = 20 * math.log10(middleCTiltLevel(values, body))
  local volume = values.volume or -6
  if volume > VOLUME_FLOOR then values.volume = math.max(VOLUME_FLOOR, volume - level) end
end

-- The engine's output values the controller script reads
-- (synth.getSynthStateFloat, by their place here): the output limiter's
-- deepest reduction of its last stretch of 2000 frames or so, in dB
-- (peak_limiter's post 42; 0 when it did not act), for the editor's lamp.
list.stateFloats = { { 'limiter', 42, 0 } }

return list
