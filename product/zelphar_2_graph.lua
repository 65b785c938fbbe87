-- The synth graph of Zelphar 2, built by the engine through the graph
-- library it hands to createVozOzeva.
--
-- One voice is the road of one strike: the note's gate, pitch and velocity
-- (MIDI to control signals) reach the velocity adapter and the pitch
-- modulator; the mallet strikes at the gate and its force, with the noise
-- exciter's burst added, drives the two-resonator body tuned by the pitch
-- modulator and damped when the gate falls. After the voices, the post-
-- polyphony mixer adds the direct mallet and noise sounds to the resonators'
-- stereo signal, and the master volume feeds the host outputs.
--
-- Names used here are the module names the parameter set (zelphar_2_params)
-- drives.
local graph = {}

graph.VOICES = 16

-- Settings of the noise exciter that the parameter set does not export: a
-- short one-shot burst at each strike, band-passed around a cutoff that
-- follows the key.
local NOISE_SETTINGS = {
  EnvType = 1, Delay = 0, A = 0.001, H = 0.002,
  FilterType = 3, FilterCutoff = 2000, FilterQ = 2, FilterPitchMod = 1,
  VolumeVelMod = 1,
}

function graph.createVozOzeva(lib)
  local voices = graph.VOICES
  lib.setPolyphony(voices)

  -- MIDI channel 0: the input follows the engine's MIDI context, which
  -- listens to every channel, and moves every channel's messages to
  -- channel 1, the one the polyphony manager plays.
  lib.add('midi', 'midi_input', '0')
  -- All notes off (controller 123) and all sound off (controller 120), which
  -- hosts send on stop and on panic, become note-offs of the held notes at
  -- the controller's frame; each of the two passes the other's note-offs on,
  -- as it saw those notes struck. Neither looks at the damper pedal, and
  -- nothing after them holds notes under it.
  lib.add('notes_off', 'midi_all_notes_off')
  lib.add('sound_off', 'midi_all_sound_off')
  lib.connect('midi', 1, 'notes_off', 1)
  lib.connect('notes_off', 1, 'sound_off', 1)
  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', voices)
  lib.connect('sound_off', 1, 'voices', 1)

  -- The voices' modules run only while their voice sounds: the polyphony
  -- manager wakes a voice at its note-on, and the voice stops once its
  -- resonator has stayed quiet for a while.
  lib.beginPolyTimeSaver()

  -- Per voice: gate (1), pitch in octaves from middle C (2), velocity 0..1 (3).
  lib.addPoly('cv', 'direct_midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)

  lib.addPoly('velocity', 'zelphar_2_velocity_adapter')
  lib.connect('cv', 3, 'velocity', 1)

  lib.addPoly('pitch', 'mallet_pitch_modulator')
  lib.connect('cv', 1, 'pitch', 1)
  lib.connect('cv', 2, 'pitch', 2)
  lib.connect('velocity', 1, 'pitch', 4)

  lib.addPoly('mallet', 'kvf_mallet')
  lib.connect('cv', 1, 'mallet', 1)         -- the gate strikes
  lib.connect('velocity', 1, 'mallet', 2)   -- velocity modulates the strength

  lib.addPoly('noise', 'mallet_noise_source')
  lib.connect('cv', 1, 'noise', 1)
  lib.connect('cv', 2, 'noise', 2)
  lib.connect('velocity', 1, 'noise', 3)
  lib.connect('mallet', 1, 'noise', 5)      -- the mallet's force passes through
  for name, value in pairs(NOISE_SETTINGS) do
    lib.setInternalValue('noise', name, value)
  end

  lib.addPoly('resonator', 'kvf_resonator')
  lib.connect('cv', 1, 'resonator', 1)        -- damper up while the key is held
  lib.connect('noise', 1, 'resonator', 2)     -- force: mallet plus noise
  lib.connect('pitch', 1, 'resonator', 3)
  lib.connect('pitch', 2, 'resonator', 4)
  lib.connect('velocity', 1, 'resonator', 5)
  lib.connect('pitch', 3, 'resonator', 6)
  lib.connect('pitch', 4, 'resonator', 7)
  lib.connect('velocity', 1, 'resonator', 8)

  lib.endPolyTimeSaver()
  lib.attachPolyTimeSaver('voices')
  -- Every voice output heard after the voices: all are cleared when the
  -- voice stops.
  lib.polyTimeSaverCheck('resonator', 1)
  lib.polyTimeSaverCheck('resonator', 2)
  lib.polyTimeSaverCheck('mallet', 1)
  lib.polyTimeSaverCheck('noise', 1)

  -- The voices summed, one mixer per signal.
  local sums = {
    { 'sum_left', 'resonator', 1 }, { 'sum_right', 'resonator', 2 },
    { 'sum_mallet', 'mallet', 1 }, { 'sum_noise', 'noise', 1 },
  }
  for _, s in ipairs(sums) do
    lib.add(s[1], 'polymixer', tostring(voices))
    lib.connectPolyToMono(s[2], s[3], s[1], 1, 1)
  end

  lib.add('mix', 'mallet_post_polyphony_mixer')
  lib.connect('sum_left', 1, 'mix', 1)
  lib.connect('sum_right', 1, 'mix', 2)
  lib.connect('sum_mallet', 1, 'mix', 3)
  lib.connect('sum_noise', 1, 'mix', 4)

  lib.add('master', 'stereo_volume_with_side_chain')
  lib.connect('mix', 1, 'master', 1)
  lib.connect('mix', 2, 'master', 2)

  lib.add('out', 'stereo_audio_out')
  lib.connect('master', 1, 'out', 1)
  lib.connect('master', 2, 'out', 2)
end

return graph
