-- The synth graph of Zelphar 2, built by the engine through the graph
-- library it hands to createVozOzeva.
--
-- The MIDI passes the damper pedal before it reaches the voices. One voice
-- is the road of one strike: the note's gate, pitch and velocity (MIDI to
-- control signals) reach the pitch modulator and the strike's values, made
-- once per note: the velocity curve and the strike's strength and hardness
-- exponents from velocity, key and the strike's chance; the mallet strikes at the gate, and
-- its force, with the noise exciter's burst added and scaled by the velocity
-- curve, drives the two-resonator body tuned by the pitch modulator and
-- damped when the gate falls. After the voices, the post-polyphony mixer
-- adds the direct mallet and noise sounds (the latter, the strike's force,
-- its pulse through a low-pass) to the resonators' sum (its resonator gain
-- is the body's level trim); the master volume adds the voices' spread by
-- key about the sound's centre, one side's share taken
-- from the left and given to the right; the tremolo moves the level of each
-- voice's lowest partial (a band-pass per voice picks it out) and adds that
-- swing beside the master's output; the room, three reverberators fed
-- from the master's output before the swing, is added to them, its side
-- kept from leaning either channel; and the
-- output's limiter holds the peaks of it all under the plug-in's soft
-- clipper before the host outputs.
--
-- Names used here are the module names the parameter set (zelphar_2_params)
-- drives.
local graph = {}

graph.VOICES = 32

-- Settings of the noise exciter that the parameter set does not export: a
-- short one-shot burst at each strike, band-passed around a cutoff that
-- follows the key. The velocity curve scales it with the mallet's force
-- after it. The exciter also keeps its sustained envelopes going beside
-- the one-shot ones, so that a change of type finds them where they would
-- be; nothing here changes the type, and their release (R, which only they
-- read) at 0 lets them rest from a note-off to the next strike instead of
-- gliding, frame by frame, through a release that is never heard.
graph.NOISE_BAND = 2000  -- Hz at middle C
graph.NOISE_ATTACK = 0.001  -- s
graph.NOISE_HOLD = 0.002  -- s
local NOISE_SETTINGS = {
  EnvType = 1, Delay = 0, A = graph.NOISE_ATTACK, H = graph.NOISE_HOLD, R = 0,
  FilterType = 3, FilterCutoff = graph.NOISE_BAND, FilterQ = 2, FilterPitchMod = 1,
}

-- The mallet's modulation inputs are scaled by these controller positions:
-- 127 is the top of each range, strength 3 octaves and stiffness 1.5
-- octaves per unit of input, so that the exponent mixers before them (whose
-- gains the parameter set drives) carry the depths in plain numbers.
graph.STRENGTH_MOD_POSITION = 127
graph.STRENGTH_MOD_OCTAVES = 3
graph.STIFFNESS_MOD_POSITION = 127
graph.STIFFNESS_MOD_OCTAVES = 1.5
-- The mallet's cut-off rises an octave per octave of key: Stiffness is its
-- cut-off at middle C, and a stroke keeps its length against the note.
graph.STIFFNESS_PER_OCTAVE = 1
-- kvf_mallet's cut-off goes no higher than this (Hz).
graph.MALLET_TOP_HZ = 20000
-- The mallet's pulse heard directly (Noise Mix) passes a low-pass at this
-- cut-off (Hz): a stroke's force pulse keeps its area from key to key, and
-- so its height rises with the cut-off, 6 dB per octave of key; above this
-- the height, and the click a high chord made of four of them, stops
-- rising.
graph.CONTACT_HZ = 4000
-- The ratios of the resonator's manual body, which the parameter set
-- chooses for a kettle drum: its modes (1,1), (2,1), (3,1) and (4,1) with the
-- kettle's air (zelphar_2_params).
graph.KETTLE_RATIOS = { 1, 1.50, 1.99, 2.44 }

-- The spread by key: each voice's share of the side signal is its key in
-- octaves from middle C, and the master's side-chain gain (Width over
-- PAN_OCTAVES, with the body's level trim) turns the side into a balance: the top
-- MIDI key, 67 semitones above middle C, lies at the right edge at the
-- widest setting, and no key passes an edge (which would turn one channel's
-- phase).
graph.PAN_OCTAVES = 67 / 12

-- The strike's chance: two random levels, -1..1, each drawn anew twice per
-- cycle of their generator (CHANCE_RATE Hz; the second runs a little
-- faster, so the two never draw together), that the strike's strength and
-- hardness weigh; the mallet reads them at the frame it strikes.
graph.CHANCE_RATE = 9
local CHANCE_SETTINGS = { waveform = 5, rate = graph.CHANCE_RATE, stereo_mode = 0, relative_spin = 0.37,
                          amount = 1 }

-- The tremolo's generator: a sine of amount 1, which the depth's gain
-- scales to the depth in octaves of gain (the level's swing, in dB, is
-- twice 6.02 times it). The depth falls over 10 ms and rises as a level
-- does (LEVEL_RISE: from 0 to the deepest swing in about a third of a
-- second), averaged over 10 ms: the generator's own amount would step in
-- 1 ms, a click at the top of the swing, and a swing that opened within
-- 20 ms would move the level 5 dB in the 30 ms after the change.
local TREMOLO_SETTINGS = { waveform = 0, stereo_mode = 1, relative_phase = 0, amount = 1 }

-- The voice's lowest partial, which the tremolo swings: a two-pole band-pass
-- per voice centred on it (FUNDAMENTAL_HZ at middle C, following the
-- sounding pitch an octave per octave), of damping FUNDAMENTAL_DAMPING
-- (its creation line's resonance, 0..50, gives the damping as
-- ((0.001 - r) 0.02 + 1) 0.99 + 0.0001). At its centre it passes the
-- partial at 1 / FUNDAMENTAL_GAIN of its level (0.87), in phase (within 6
-- degrees up to 1.4 kHz), which the swing's mixers take back; the partial
-- four times higher it passes 12 dB lower still, so that a swing of 5 dB on
-- the lowest partial moves that one by under 1.5 dB, as a bar's resonator
-- tube carries its fundamental alone (tools/stage_figures.py measures
-- both). It passes no partial louder than the voice sounds it, so the
-- voice, which sleeps once all its outputs are quiet, sleeps when it did
-- (a narrower band, louder at its centre, kept long notes awake longer).
graph.FUNDAMENTAL_HZ = 261.6256
graph.FUNDAMENTAL_DAMPING = 0.5
local FUNDAMENTAL_RESONANCE = 0.001 + (1 - (graph.FUNDAMENTAL_DAMPING - 0.0001) / 0.99) / 0.02
graph.FUNDAMENTAL_GAIN = 1.15487

-- The modules that exist only for the tremolo's swing, which sleep while
-- it is still (the motor's switch, below): each voice's band-pass and its
-- side signal, the sums of the voices' lowest partials and their side
-- signal, and the swing's own modules. The centring volumes' second channel
-- reads their zeros meanwhile; the master's output and the swing's mixer
-- after it ('dry') run on, and add exactly 0. The voice's sleep check reads
-- the band-pass's zeros too: its smoothed level ends each block where the
-- zeros leave it rather than where the partial did, so that a quiet voice
-- may sleep a block or a few earlier or later than while the motor turns
-- (at 64 or 128 frames a block), and the voices' noise then runs on
-- another course of draws; the notes themselves sound as they did.
local MOTOR_PATH = {
  'fundamental', 'fundamental_side',
  'sum_fundamental', 'sum_fundamental_side', 'fundamental_less', 'tremolo_depth', 'tremolo',
  'fundamental_side_less', 'swing_mixer', 'swing_side', 'swing_master_left', 'swing_master',
}

-- The room: three reverberators side by side, each at a size factor of its
-- own (message 11, a controller position: factor 0.25 + 0.013779528 x
-- position). One reverberator's four loops hold too few modes for a tail (a
-- tail of them rings with narrow peaks, a metallic colour) and come back as
-- echoes of their own lengths; three, with loops no two of which lie within
-- 4.5 % of each other (the factors' ratios keep clear of the loops' own
-- ratios, about 2^(1/4)), hold three times the modes, and no one loop's echo
-- stands out of their sum. (With the third at 74, a ring at 9.2 kHz on the
-- right stood 10 dB over its third octave; at 73 the strongest ring stands
-- 8.7 dB over, and the strongest returning echo is weaker.) The first early
-- echo comes 30 ms after the sound. Each leaves its own dry signal out (mix
-- at the top: only the wet signal leaves it, which the room's mixer adds to
-- the dry one), diffuses moderately (message 5, a position: the allpass in
-- each loop rings on outside the loop's decay, and a strong one would ring
-- longer than a small room, in a comb of its own), damps its highs gently
-- (message 4 at 0, the loop low-pass's highest cut-off: highs damped harder
-- would die before the allpasses' ring), and starts switched off: Room turns
-- it on, and Size sets its decay (message 2), which glides to a new value
-- over ROOM_DECAY_GLIDE ms (message 12): a loop whose gain stepped would
-- scale the echo it holds at once, a click, where the glide lets the echo
-- ring on into the new room. Nothing else moves with Size but the loops'
-- low-pass (message 4, params): a new size factor would empty the lines, so
-- the early echoes stay where they are. The loops' high-pass sits at its
-- lowest, 20 Hz (message 3 at 0): at 50 Hz it took a tenth of a dB from the
-- 125 Hz octave at every pass, and a hall's bass rang shorter than its
-- middle.
--
-- Each big loop's first return carries the whole sound, four of them per
-- reverberator 59-124 ms after it, where the input taps' early echoes
-- (30-54 ms) are single and weaker: alone, the room swelled after its
-- first echo into a late lump. A fourth reverberator beside them, at the
-- smallest size factor (loops of 15-25 ms whose allpasses reach the read
-- head from 4.2 ms on, taps at 7.5 and 10.6 ms) and a short decay that
-- Size leaves alone (ROOM_EARLY.decay, a position), is the room's early
-- reflections: a dense cluster from 4.2 ms on that dies within about
-- 60 ms, ROOM_EARLY.weight times a big one's level (its output added that
-- many times into the sums), louder than the big loops' first returns, so
-- that the room's level only falls after it. Longer, its few short loops
-- would ring on as a comb.
--
-- What the room adds to one channel and not the other moves the image: a
-- partial that rings through the room meets its echo at that partial's
-- frequency, and where the echo's left and right parts differ, one side
-- gains what the other loses (twice the dry times the echo's part in phase
-- with it, a random amount from key to key), however evenly each channel's
-- echo holds its energy by band, and whatever the echo's design (an echo
-- that follows the sound cannot be in quadrature with it at every
-- frequency). With each reverberator's left and right outputs on their own
-- channels, the first 1.5 s of the Glockenspiel's, the Timpani's and the
-- Marimba's keys stood 1.4, 1.0 and 0.9 dB rms from where their dry sound
-- stands, up to 3 dB at one key. So the room's side signal passes a
-- balanced_side after the room's mixer, which takes out of it, over the
-- last 10 ms or so, the part that runs in step with the mid signal, and
-- raises what is left back to the side's energy: the room keeps its width
-- (its tail's diffuse side passes nearly as it is), and a ringing note
-- stays where its dry sound stands (0.14, 0.13 and 0.25 dB rms over those
-- keys, 0.7 dB at most). The room of a key off the centre no longer leans
-- with it: its dry sound does. A new body (Type, Modes or Kettle: a program
-- change, a state) fades every ringing voice out within 10 ms and leaves
-- its echo bare; balanced_side is given the resonators' body codes
-- (zelphar_2_params.lua), and over that fade and a while after it keeps
-- the share it took under the note (see the module), where following the
-- bare echo at once took up to 0.6 of its mid into the side within 30 ms,
-- a click (the Stamping Tube to the Bell Plate under middle C: the
-- curvature rose 8.1 dB over the note's own at some states, 5.6 held). A
-- damper's release changes no body: the share follows the echo at once.
graph.ROOM_DECAY_GLIDE = 100
graph.ROOM_FACTORS = { 55, 64, 73 }
local ROOM_POSITIONS = { { 'mix', 127 }, { 7, 0 }, { 12, graph.ROOM_DECAY_GLIDE }, { 5, 60 }, { 4, 0 }, { 3, 0 } }
graph.ROOM_EARLY = { name = 'room_early', factor = 0, decay = 60, weight = 4 }
local ROOM_EARLY_POSITIONS = { { 'mix', 127 }, { 7, 0 }, { 5, 60 }, { 4, 0 }, { 3, 0 }, { 2, graph.ROOM_EARLY.decay } }
-- The size factor of reverberator k.
function graph.roomFactor(k)
  return 0.25 + 0.013779528 * graph.ROOM_FACTORS[k]
end
-- The gain of the reverberators' sum, the room's wet signal, at Room 1.
graph.ROOM_SHARE = 0.35

-- How fast a level that the master volume or the room's mixer takes may
-- rise, in dB per second (their creation lines): a level raised under a
-- ringing note (a Volume or a Room moved, a Program Change to a louder
-- sound) arrives along an exponential path, 6 dB in 40 ms (with a lift of
-- a quarter per second, which starts it from 0), so that the
-- note's curvature never grows by more than that over the 30 ms after the
-- change. A falling level keeps the 10 ms glide, and a level that nothing
-- sounds through (every input below -140 dBFS, 'quiet') lands at once: a
-- note struck with a Program Change when nothing rang takes the new sound's
-- level whole.
graph.LEVEL_RISE = 150

-- The output's limiter (peak_limiter): the notes of a chord struck at once
-- add their first swings almost in phase, so that a chord's peak rises up
-- to 18 dB over one note's for a few milliseconds while its energy rises
-- by the count of its notes (9 dB for eight), and that peak is the output
-- stage's to hold, not the notes'. Below LIMIT_DB (dBFS) the limiter passes
-- the sound to the bit, and every factory sound's loudest single strike
-- lies at least 3 dB under it; a peak past it brings the gain down at its
-- own sample (nothing is delayed), so that no sample leaves above it, 0.9 dB
-- under where the soft clipper starts to bend. The gain holds through
-- LIMIT_HOLD_MS (a half cycle of C1, so that a low chord's gain does not
-- swing with its cycles) and comes back along a one-pole of
-- LIMIT_RELEASE_MS, to within 0.5 dB in under 50 ms once the peaks end.
graph.LIMIT_DB = -4
graph.LIMIT_HOLD_MS = 15
graph.LIMIT_RELEASE_MS = 10

-- A volume that spreads a mono signal by its side signal (outputs named as
-- { module, output }): left = (mono - side x g) x v, right = (mono + side
-- x g) x v, v its gain and g its side-chain gain, the side inverted for the
-- left by a module of the volume's name and '_left'. Its gains rise at
-- LEVEL_RISE and land at once while it is quiet.
local function addSpread(lib, name, monoLeft, monoRight, side)
  lib.add(name .. '_left', 'inverter')
  lib.connect(side[1], side[2], name .. '_left', 1)
  lib.add(name, 'stereo_volume_with_side_chain', graph.LEVEL_RISE .. ' quiet')
  lib.connect(monoLeft[1], monoLeft[2], name, 1)
  lib.connect(monoRight[1], monoRight[2], name, 2)
  lib.connect(name .. '_left', 1, name, 3)
  lib.connect(side[1], side[2], name, 4)
end

function graph.createVozOzeva(lib)
  local voices = graph.VOICES
  lib.setPolyphony(voices)

  -- MIDI channel 0: the input follows the engine's MIDI context, which
  -- listens to every channel, and moves every channel's messages to
  -- channel 1, the one the polyphony manager plays.
  lib.add('midi', 'midi_input', '0')
  -- The damper pedal (controller 64) holds back the note-offs of keys
  -- released while it is down and sends them when it lifts; a key struck
  -- again while its note still sounds is ended first, so the voice strikes
  -- anew. It also marks each key released under it at once ('key_ups'):
  -- when every voice sounds, the polyphony manager takes the oldest note
  -- that the pedal alone holds before a key still held, and the taken
  -- voice's resonator fades its old ring out over 5 ms as the new note
  -- strikes.
  lib.add('pedal', 'midi_damper_pedal', 'key_ups')
  lib.connect('midi', 1, 'pedal', 1)
  -- All notes off (controller 123) and all sound off (controller 120), which
  -- hosts send on stop and on panic, become note-offs of the sounding notes
  -- at the controller's frame, those the pedal holds included; each of the
  -- two passes the other's note-offs on, as it saw those notes struck.
  lib.add('notes_off', 'midi_all_notes_off')
  lib.add('sound_off', 'midi_all_sound_off')
  lib.connect('pedal', 1, 'notes_off', 1)
  lib.connect('notes_off', 1, 'sound_off', 1)
  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', voices)
  lib.connect('sound_off', 1, 'voices', 1)

  -- The strike's chance (for Variation), off until Variation is above 0:
  -- it then writes zeros that it says hold, and draws nothing, so that the
  -- voices' strike values that read it compute once per note as before.
  lib.add('chance', 'zv_stereo_lfo')
  for name, value in pairs(CHANCE_SETTINGS) do lib.setInternalValue('chance', name, value) end
  lib.setInternalValue('chance', 'on_off', 0)

  -- The voices' modules run only while their voice sounds: the polyphony
  -- manager wakes a voice at its note-on, and the voice stops once its
  -- resonator has stayed quiet for a while.
  lib.beginPolyTimeSaver()

  -- Per voice: gate (1), pitch in octaves from middle C (2), velocity -1..1
  -- ((velocity - 64) / 63) (3).
  lib.addPoly('cv', 'direct_midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)

  lib.addPoly('pitch', 'mallet_pitch_modulator')
  lib.connect('cv', 1, 'pitch', 1)
  lib.connect('cv', 2, 'pitch', 2)
  lib.connect('cv', 3, 'pitch', 4)

  -- What the strike takes from its note, made once per note
  -- (mallet_strike_values: each of its outputs is a function of the same
  -- frame of its inputs, which hold through the note, and a voice's block
  -- held as the last one was is left as it is):
  --
  -- The velocity curve (1): u = velocity / 127 from (velocity - 64) / 63;
  -- the soft curve u (2 - u), which rises steeply from the lowest velocities
  -- and flattens towards the top; u^2; and the constant 1, blended by
  -- weights that the parameter set gives (Curve1..4, on 1, the soft curve,
  -- u and u^2).
  --
  -- Exponents of the strike: the velocity below full ((velocity - 127) / 63,
  -- 0 at full velocity) (2) and the sounding pitch (octaves from middle C
  -- with the transposition) weighted by the gains, with the strike's chance.
  -- The strength (4) sets the force (octaves of strength), the hardness (3)
  -- the mallet's stiffness (octaves of its cut-off): at full velocity and
  -- middle C the mallet strikes with the Strength and Stiffness set.
  --
  -- The strength rises with the cut-off to keep the stroke's impulse (the
  -- pulse's area falls as its cut-off rises), but the mallet's cut-off stops
  -- at MALLET_TOP_HZ: past the hardness at which it stops (the room left,
  -- the top's exponent less the hardness, Room1 on the hardness inverted and
  -- Room2, the top's exponent, on 1, below 0), the strength gives back what
  -- the cut-off no longer takes, an octave per octave (Strength4), so that
  -- the keys above it strike no harder than the one where it stopped (the
  -- top octave's chords once rose 6 dB per octave, to the clipper). The
  -- top's exponent follows Stiffness.
  --
  -- The noise burst's key (5; its level and band follow it as the strength
  -- does) turns where the mallet's cut-off stops, and falls an octave per
  -- octave of key past it: there the burst's band has reached the top of
  -- its filter, and a burst held at that key stood on the highest modes
  -- (19 to 22 kHz) and, now and then, rang them up to the clipper (the
  -- Electronic Tom's chords on C8, twice in 160 strikes).
  lib.addPoly('strike', 'mallet_strike_values')
  lib.connect('cv', 3, 'strike', 1)
  lib.connect('cv', 2, 'strike', 2)
  lib.connect('pitch', 1, 'strike', 3)
  lib.connectMonoToPoly('chance', 1, 0, 'strike', 4)
  lib.connectMonoToPoly('chance', 2, 0, 'strike', 5)
  lib.setInternalValue('strike', 'Hardness2', graph.STIFFNESS_PER_OCTAVE / graph.STIFFNESS_MOD_OCTAVES)
  lib.setInternalValue('strike', 'Room1', 1)
  lib.setInternalValue('strike', 'Strength4', graph.STIFFNESS_MOD_OCTAVES / graph.STRENGTH_MOD_OCTAVES)
  lib.setInternalValue('strike', 'NoiseKey1', 1)
  lib.setInternalValue('strike', 'NoiseKey2', 2 * graph.STIFFNESS_MOD_OCTAVES)

  lib.addPoly('mallet', 'kvf_mallet')
  lib.connect('cv', 1, 'mallet', 1)         -- the gate strikes
  lib.connect('strike', 4, 'mallet', 2)
  lib.connect('strike', 3, 'mallet', 3)
  lib.connect('strike', 2, 'mallet', 4)     -- less contact noise when softer
  lib.setOldSchoolValue('mallet', 'strenght_mod', graph.STRENGTH_MOD_POSITION)
  lib.setOldSchoolValue('mallet', 'stiffness_mod', graph.STIFFNESS_MOD_POSITION)

  lib.addPoly('noise', 'mallet_noise_source')
  lib.connect('cv', 1, 'noise', 1)
  lib.connect('strike', 5, 'noise', 2)
  lib.connect('strike', 2, 'noise', 3)
  lib.connect('mallet', 1, 'noise', 5)      -- the mallet's force passes through
  for name, value in pairs(NOISE_SETTINGS) do
    lib.setInternalValue('noise', name, value)
  end

  -- The strike's force (mallet plus noise) and the mallet's own sound, times
  -- the velocity curve.
  lib.addPoly('force', 'vca')
  lib.connect('noise', 1, 'force', 1)
  lib.connect('strike', 1, 'force', 2)
  lib.addPoly('mallet_sound', 'vca')
  lib.connect('mallet', 1, 'mallet_sound', 1)
  lib.connect('strike', 1, 'mallet_sound', 2)

  lib.addPoly('resonator', 'kvf_resonator')
  for i, ratio in ipairs(graph.KETTLE_RATIOS) do
    lib.setInternalValue('resonator', 'manual_f' .. i .. '_a', ratio)
  end
  lib.connect('cv', 1, 'resonator', 1)        -- damper up while the key is held
  lib.connect('force', 1, 'resonator', 2)
  lib.connect('pitch', 1, 'resonator', 3)
  lib.connect('pitch', 2, 'resonator', 4)
  lib.connect('cv', 3, 'resonator', 5)
  -- Resonator B takes A's pitch and modulation: the product gives both the
  -- same pitch, so the modulator's second pair of outputs, which no net
  -- takes, is neither written nor its envelope run.
  lib.connect('pitch', 1, 'resonator', 6)
  lib.connect('pitch', 2, 'resonator', 7)
  lib.connect('cv', 3, 'resonator', 8)
  -- The strike's hardness, which the resonator's tilt level reads as the
  -- mallet does, to weigh the modes each strike excites.
  lib.connect('strike', 3, 'resonator', 9)
  lib.setInternalValue('resonator', 'strike_cutoff_mod_a', graph.STIFFNESS_MOD_OCTAVES)
  -- The strike's strength and the noise burst's key, with the burst's
  -- fixed settings, from which the tilt level weighs the burst against the
  -- mallet's pulse (the parameter set sends the rest to both).
  lib.connect('strike', 4, 'resonator', 11)
  lib.connect('strike', 5, 'resonator', 12)
  lib.setInternalValue('resonator', 'strike_strength_mod_a', graph.STRENGTH_MOD_OCTAVES)
  for name, value in pairs({ burst_attack_a = 'A', burst_hold_a = 'H', burst_q_a = 'FilterQ' }) do
    lib.setInternalValue('resonator', name, NOISE_SETTINGS[value])
  end
  -- The voice's side signal, the resonator's second output: its sound times
  -- its key in octaves from middle C (which holds through the note). A ring
  -- that fades out (a voice taken for another note) keeps its own key's
  -- share, so its place in the spread never jumps to the new note's.
  lib.connect('cv', 2, 'resonator', 10)

  -- The voice's lowest partial (for the tremolo) and its side signal, the
  -- partial times the key as the resonator's is.
  lib.addPoly('fundamental', 'vbandpass2', graph.FUNDAMENTAL_HZ .. ' ' .. FUNDAMENTAL_RESONANCE)
  lib.setOldSchoolValue('fundamental', 3, 64) -- an octave of centre per octave of pitch
  lib.connect('resonator', 1, 'fundamental', 1)
  lib.connect('pitch', 1, 'fundamental', 2)
  lib.addPoly('fundamental_side', 'vca')
  lib.connect('fundamental', 1, 'fundamental_side', 1)
  lib.connect('cv', 2, 'fundamental_side', 2)

  lib.endPolyTimeSaver()
  lib.attachPolyTimeSaver('voices')
  -- Every voice output heard after the voices: all are cleared when the
  -- voice stops, and a sleeping voice costs the sums after the voices
  -- nothing (its blocks read as silence). The side signal, the first
  -- output times the key, is quiet whenever the first is: the voice
  -- sleeps when it did before.
  lib.polyTimeSaverCheck('resonator', 1)
  lib.polyTimeSaverCheck('resonator', 2)
  lib.polyTimeSaverCheck('mallet_sound', 1)
  lib.polyTimeSaverCheck('force', 1)
  lib.polyTimeSaverCheck('fundamental', 1)
  lib.polyTimeSaverCheck('fundamental_side', 1)

  -- The tremolo's generator (used after the master, below), and the
  -- motor's switch: the motor turns only where the tremolo moves. Once the
  -- generator has faded out and writes zeros (Depth 0), the swing is
  -- exactly 0, and the switch puts the modules that make it to sleep
  -- (MOTOR_PATH), reset; the first block the generator writes anything
  -- else wakes them from rest, those after the voices in that block (both
  -- run before the sums; neither draws a random number before the rooms)
  -- and the voices' band-passes, which run before the switch, from the
  -- next, while the depth's gain rises from 0 (TREMOLO_SETTINGS above): a
  -- band-pass woken under a ringing note takes a few of its cycles to
  -- reach the partial, within the depth's rise.
  lib.add('tremolo_wave', 'zv_stereo_lfo')
  for name, value in pairs(TREMOLO_SETTINGS) do lib.setInternalValue('tremolo_wave', name, value) end
  lib.setInternalValue('tremolo_wave', 'on_off', 0)
  lib.addSwitch('motor')
  lib.connect('tremolo_wave', 1, 'motor', 1)

  -- The voices summed, one mixer per signal: their sound, their side
  -- signal, the mallet's and the noise's sounds, their lowest partials and
  -- those partials' side signal.
  local sums = {
    { 'sum_voices', 'resonator', 1 }, { 'sum_side', 'resonator', 2 },
    { 'sum_mallet', 'mallet_sound', 1 }, { 'sum_noise', 'force', 1 },
    { 'sum_fundamental', 'fundamental', 1 }, { 'sum_fundamental_side', 'fundamental_side', 1 },
  }
  for _, s in ipairs(sums) do
    lib.add(s[1], 'polymixer', tostring(voices))
    lib.connectPolyToMono(s[2], s[3], s[1], 1, 1)
  end

  -- The strike heard directly: the voices' force (the mallet's pulse and
  -- the noise burst) times Noise Mix, with the pulse's share passed through
  -- a low-pass (no overshoot: the least resonance) and the burst as it is.
  -- The force and the pulse each pass a gain of their own (mixers of the
  -- kind of 'mix', so that Noise Mix glides as it did there); the pulse less
  -- itself low-passed is taken from the force. The modules after the gains
  -- sleep, reset, while the pulse's gain gives exactly 0 (Noise Mix at 0,
  -- as most sounds have it), when all of them give 0 too.
  for _, gain in ipairs({ { 'contact_gain', 'sum_noise' }, { 'pulse_gain', 'sum_mallet' } }) do
    lib.add(gain[1], 'mallet_post_polyphony_mixer')
    lib.connect(gain[2], 1, gain[1], 4)
    lib.setInternalValue(gain[1], 'ResonatorGain', 0)
  end
  lib.addSwitch('contact_on')
  lib.connect('pulse_gain', 1, 'contact_on', 1)
  lib.add('pulse_back', 'scaler_module', '0 -1')
  lib.connect('pulse_gain', 1, 'pulse_back', 1)
  lib.add('pulse_soft', 'lowpass2', graph.CONTACT_HZ .. ' 0')
  lib.connect('pulse_gain', 1, 'pulse_soft', 1)
  lib.add('contact', 'mixer_with_gain_3')
  lib.connect('contact_gain', 1, 'contact', 1)
  lib.connect('pulse_back', 1, 'contact', 2)
  lib.connect('pulse_soft', 1, 'contact', 3)
  for input = 1, 3 do lib.setInternalValue('contact', 'Gain' .. input, 1) end
  for _, name in ipairs({ 'pulse_back', 'pulse_soft', 'contact' }) do lib.switchWith('contact_on', name) end
  -- The voices' sum goes to both channels alike, as a mono signal.
  lib.add('mix', 'mallet_post_polyphony_mixer')
  lib.connect('sum_voices', 1, 'mix', 1)
  lib.connect('sum_voices', 1, 'mix', 2)
  lib.connect('sum_mallet', 1, 'mix', 3)
  lib.connect('contact', 1, 'mix', 4)
  lib.setInternalValue('mix', 'NoiseGain', 1)

  -- The side signals about the sound's centre: each voice's share is its
  -- key less the centre (c octaves from middle C), so the voices' side
  -- signal less c times their sound; the same for their lowest partials
  -- (the second channel). Two volumes with side chains, whose gains are 0
  -- or more and move along a ramp averaged over 10 ms (no kink in a ringing
  -- note's level as a program change moves the centre): the first takes c
  -- times the inverted sound for a centre above middle C, the second adds
  -- -c times the sound for one below it; at middle C both pass their input
  -- as it is.
  local centring = {
    { 'voices_less', 'inverter', { { 'sum_voices', 1 } } },
    { 'fundamental_less', 'inverter', { { 'sum_fundamental', 1 } } },
    { 'centre_high', 'stereo_volume_with_side_chain',
      { { 'sum_side', 1 }, { 'sum_fundamental_side', 1 }, { 'voices_less', 1 }, { 'fundamental_less', 1 } } },
    { 'centre_low', 'stereo_volume_with_side_chain',
      { { 'centre_high', 1 }, { 'centre_high', 2 }, { 'sum_voices', 1 }, { 'sum_fundamental', 1 } } },
  }
  for _, m in ipairs(centring) do
    lib.add(m[1], m[2])
    for input, source in ipairs(m[3]) do lib.connect(source[1], source[2], m[1], input) end
  end
  for _, name in ipairs({ 'centre_high', 'centre_low' }) do
    lib.setInternalValue(name, 'Gain', 1)
    lib.setInternalValue(name, 'SideChainGain', 0)
  end

  -- The spread: left = mix - side x g, right = mix + side x g, g the
  -- master's side-chain gain, so that the sum of both channels is the mix
  -- whatever the spread (no key is heard louder or softer in mono, and
  -- nothing is delayed: a mono sum has no comb).
  addSpread(lib, 'master', { 'mix', 1 }, { 'mix', 2 }, { 'centre_low', 1 })

  -- The tremolo: the voices' lowest partials and their side signal times
  -- 2^(the generator's sine), off (zeros, a gain of exactly 1) at depth 0;
  -- the swing is what that adds, (2^sine - 1) times them (the mixers' gains
  -- g on them and on them inverted: the band-pass's gain taken back, with
  -- the body's level trim for the partials), spread and scaled as the master does the voices and
  -- added to its output. At depth 0 the swing is exactly 0 and the output
  -- the master's to the bit.
  lib.add('tremolo_depth', 'stereo_volume_with_side_chain', tostring(graph.LEVEL_RISE))
  lib.setInternalValue('tremolo_depth', 'Gain', 0)
  lib.connect('tremolo_wave', 1, 'tremolo_depth', 1)
  lib.add('tremolo', 'res_mixer')
  lib.connect('sum_fundamental', 1, 'tremolo', 1)
  lib.connect('centre_low', 2, 'tremolo', 2)
  lib.connect('tremolo_depth', 1, 'tremolo', 5)
  lib.add('fundamental_side_less', 'inverter')
  lib.connect('centre_low', 2, 'fundamental_side_less', 1)
  for k, s in ipairs({ { 'swing_mixer', 'fundamental_less' }, { 'swing_side', 'fundamental_side_less' } }) do
    lib.add(s[1], 'mixer_with_gain_3')
    lib.setInternalValue(s[1], 'Gain1', graph.FUNDAMENTAL_GAIN)
    lib.setInternalValue(s[1], 'Gain2', graph.FUNDAMENTAL_GAIN)
    lib.connect('tremolo', k, s[1], 1)
    lib.connect(s[2], 1, s[1], 2)
  end
  addSpread(lib, 'swing_master', { 'swing_mixer', 1 }, { 'swing_mixer', 1 }, { 'swing_side', 1 })
  for _, name in ipairs(MOTOR_PATH) do lib.switchWith('motor', name) end
  -- The master's output and the swing, summed (the fifth input unconnected:
  -- a gain of exactly 1).
  lib.add('dry', 'res_mixer')
  lib.connect('master', 1, 'dry', 1)
  lib.connect('master', 2, 'dry', 2)
  lib.connect('swing_master', 1, 'dry', 3)
  lib.connect('swing_master', 2, 'dry', 4)

  -- The room: the reverberators' wet signals, summed per channel, added to
  -- the dry one by the room's mixer (its side-chain gain the Room level
  -- times ROOM_SHARE, its gain 1), so that the dry sound stays as it is; at
  -- Room 0 the reverberators are switched off (each then copies its input,
  -- which the room's mixer weighs by 0). They hear the master's output,
  -- before the tremolo's swing: the motor turns in the bars' resonators, so
  -- the room's tail keeps still once a bar is damped.
  local rooms = #graph.ROOM_FACTORS
  for k = 1, rooms do
    local name = 'room' .. k
    lib.add(name, 'reverberator')
    lib.setOldSchoolValue(name, 11, graph.ROOM_FACTORS[k])
    for _, setting in ipairs(ROOM_POSITIONS) do lib.setOldSchoolValue(name, setting[1], setting[2]) end
    lib.connect('master', 1, name, 1)
    lib.connect('master', 2, name, 2)
  end
  local early = graph.ROOM_EARLY
  lib.add(early.name, 'reverberator')
  lib.setOldSchoolValue(early.name, 11, early.factor)
  for _, setting in ipairs(ROOM_EARLY_POSITIONS) do lib.setOldSchoolValue(early.name, setting[1], setting[2]) end
  lib.connect('master', 1, early.name, 1)
  lib.connect('master', 2, early.name, 2)
  -- Added after the reverberators, which the engine runs first: each
  -- channel of the room that channel's output of every reverberator, the
  -- early reflections' ROOM_EARLY.weight times.
  for channel, name in ipairs({ 'room_left', 'room_right' }) do
    lib.add(name, 'plus', tostring(rooms + early.weight))
    for k = 1, rooms do lib.connect('room' .. k, channel, name, k) end
    for k = 1, early.weight do lib.connect(early.name, channel, name, rooms + k) end
  end
  lib.add('room_mix', 'stereo_volume_with_side_chain', graph.LEVEL_RISE .. ' quiet')
  lib.setInternalValue('room_mix', 'Gain', 1)
  lib.setInternalValue('room_mix', 'SideChainGain', 0)
  lib.connect('dry', 1, 'room_mix', 1)
  lib.connect('dry', 2, 'room_mix', 2)
  lib.connect('room_left', 1, 'room_mix', 3)
  lib.connect('room_right', 1, 'room_mix', 4)
  -- The room's side kept from leaning either channel (see the room above):
  -- the echo is the mix less the dry sound; at Room 0 there is none, and
  -- the mix passes as it is.
  lib.add('room_side', 'balanced_side')
  lib.connect('room_mix', 1, 'room_side', 1)
  lib.connect('room_mix', 2, 'room_side', 2)
  lib.connect('dry', 1, 'room_side', 3)
  lib.connect('dry', 2, 'room_side', 4)

  -- The output's limiter, after everything the player's Volume scales and
  -- before the plug-in's soft clipper, which bends every sample above 0.7
  -- (-3.1 dBFS): see LIMIT_* above.
  lib.add('limiter', 'peak_limiter', graph.LIMIT_DB .. ' ' .. graph.LIMIT_HOLD_MS .. ' ' .. graph.LIMIT_RELEASE_MS)
  lib.connect('room_side', 1, 'limiter', 1)
  lib.connect('room_side', 2, 'limiter', 2)

  lib.add('out', 'stereo_audio_out')
  lib.connect('limiter', 1, 'out', 1)
  lib.connect('limiter', 2, 'out', 2)
end

return graph
