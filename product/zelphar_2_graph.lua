-- The synth graph of Zelphar 2, built by the engine through the graph
-- library it hands to createVozOzeva.
--
-- MIDI input -> polyphony manager -> per voice: MIDI to control signals,
-- mallet exciter struck by the gate, resonator tuned by the pitch and
-- damped when the gate falls -> the voices summed left and right -> host
-- outputs. Names used here are the module names the parameter set
-- (zelphar_2_params) drives.
local graph = {}

graph.VOICES = 4

function graph.createVozOzeva(lib)
  local voices = graph.VOICES
  lib.setPolyphony(voices)

  lib.add('midi', 'midi_input')
  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', voices)
  lib.connect('midi', 1, 'voices', 1)

  lib.addPoly('cv', 'direct_midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)

  lib.addPoly('mallet', 'kvf_mallet')
  lib.connect('cv', 1, 'mallet', 1)   -- gate strikes
  lib.connect('cv', 3, 'mallet', 2)   -- velocity modulates the strength

  lib.addPoly('resonator', 'kvf_resonator')
  lib.connect('cv', 1, 'resonator', 1)      -- gate: damper up while held
  lib.connect('mallet', 1, 'resonator', 2)  -- force
  lib.connect('cv', 2, 'resonator', 3)      -- pitch
  lib.connect('cv', 3, 'resonator', 5)      -- velocity

  lib.add('mix_left', 'mixer_with_gain_4')
  lib.add('mix_right', 'mixer_with_gain_4')
  lib.connectPolyToMono('resonator', 1, 'mix_left', 1, 1)
  lib.connectPolyToMono('resonator', 2, 'mix_right', 1, 1)

  lib.add('out', 'stereo_audio_out')
  lib.connect('mix_left', 1, 'out', 1)
  lib.connect('mix_right', 1, 'out', 2)
end

return graph
