-- The controller script's side of the editor's meters: while the editor
-- says it shows them ("meters on", repeated every second; "meters off" as
-- it closes), about every 1/30 s the output's peaks since the last message
-- (both channels, before the output's soft clipper), the engine's load at
-- its highest since then, and whether the clipper bent a sample go to the
-- editor as one text message:
--   "meters <left peak> <right peak> <load> <clipped 0|1>"
-- The peak holds are cleared as they are read, in one step with the
-- reading (a peak the audio thread holds between a read and a clear would
-- be lost). Nothing is sent while no editor is open.
local util = require 'util'

local meters = {}

local INTERVAL = 1 / 30
local HEARD_FOR = 3   -- seconds an editor's "meters on" holds
-- DSP slots of the controller (plugin/output_meters.h, synth_controller.h).
local LEFT_PEAK, RIGHT_PEAK, LOAD = 131, 132, 138
-- The output's soft clipper bends every sample beyond this.
local CLIP_LEVEL = 0.7

local heardUntil, lastSent, highestLoad = nil, nil, 0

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
  if lastSent and now - lastSent < INTERVAL then return end
  lastSent = now
  local left, right = synth.exchangeDSPAtomicSlot(LEFT_PEAK, 0), synth.exchangeDSPAtomicSlot(RIGHT_PEAK, 0)
  local clipped = (left > CLIP_LEVEL or right > CLIP_LEVEL) and '1' or '0'
  if not kvfGUICommunicationInterface then return end
  kvfGUICommunicationInterface.send('meters ' .. util.numberToText(left) .. ' ' .. util.numberToText(right) ..
                                    ' ' .. util.numberToText(highestLoad) .. ' ' .. clipped)
  highestLoad = 0
end

return meters
