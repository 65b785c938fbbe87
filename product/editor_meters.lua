-- The controller script's side of the editor's meters: while the editor
-- says it shows them ("meters on", repeated every second; "meters off" as
-- it closes), about every 1/30 s the output's peaks since the last message
-- (both channels, after the graph's limiter and before the output's soft
-- clipper), the engine's load at its highest since then, and whether the
-- limiter held a peak down (or the clipper bent a sample) go to the editor
-- as one text message:
--   "meters <left peak> <right peak> <load> <limited 0|1>"
-- The peak holds are cleared as they are read, in one step with the
-- reading (a peak the audio thread holds between a read and a clear would
-- be lost). Nothing is sent while no editor is open.
local util = require 'util'

local meters = {}

local INTERVAL = 1 / 30
local HEARD_FOR = 3   -- seconds an editor's "meters on" holds
-- DSP slots of the controller (plugin/output_meters.h, synth_controller.h).
local LEFT_PEAK, RIGHT_PEAK, LOAD = 131, 132, 138
-- The engine's output value of the limiter's reduction (the parameter
-- set's stateFloats: dB, the deepest of each 2000 frames or so, 0 when it
-- did not act), read on every idle pass so that no stretch is missed.
local LIMITER_REDUCTION = 1
-- The output's soft clipper bends every sample beyond this.
local CLIP_LEVEL = 0.7

local heardUntil, lastSent, highestLoad, deepestReduction = nil, nil, 0, 0

-- A message of the editor: true when it was one of the meters'.
function meters.message(bytes)
  if bytes == 'meters on' then
    heardUntil = synth.timestamp() + HEARD_FOR
    return true
  elseif bytes == 'meters off' then
    heardUntil = nil
    return true
  end
  return false
end

-- One idle pass of the controller.
function meters.idle()
  if not heardUntil then return end
  local now = synth.timestamp()
  if now > heardUntil then
    heardUntil = nil
    return
  end
  highestLoad = math.max(highestLoad, synth.getDSPAtomicSlot(LOAD))
  deepestReduction = math.max(deepestReduction, synth.getSynthStateFloat(LIMITER_REDUCTION))
  if lastSent and now - lastSent < INTERVAL then return end
  lastSent = now
  local left, right = synth.exchangeDSPAtomicSlot(LEFT_PEAK, 0), synth.exchangeDSPAtomicSlot(RIGHT_PEAK, 0)
  local limited = (deepestReduction > 0 or left > CLIP_LEVEL or right > CLIP_LEVEL) and '1' or '0'
  if not kvfGUICommunicationInterface then return end
  kvfGUICommunicationInterface.send('meters ' .. util.numberToText(left) .. ' ' .. util.numberToText(right) ..
                                    ' ' .. util.numberToText(highestLoad) .. ' ' .. limited)
  highestLoad = 0
  deepestReduction = 0
end

return meters
