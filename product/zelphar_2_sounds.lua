-- The factory sounds of Zelphar 2, in menu and program-change order
-- (program 0 is the first). Each is a name, a family, the partial its
-- pitch is tuned to (tuned: 1 the lowest) and where that partial sits
-- (octave: the key's note moved by whole octaves, 0 when absent), the T60
-- of that partial in seconds as measured through the plug-in at a key of
-- the real instrument's range (t60Key, MIDI; middle C when absent),
-- whether a note rings on when its key is let go (rings, true when absent),
-- the names it was shipped under before (formerNames: a host's session
-- that names one finds the sound by it, and no sound of the player's may
-- take one), and the values that differ from the parameters' defaults, by
-- the state text's keys. Each plays in a room of its own (Room and Size), spread as
-- wide as the instrument's keys lie (Width; the narrowest for one body
-- struck in several places, none for an instrument that is a machine's)
-- about the middle of the real instrument's range (Centre, in semitones
-- from middle C; middle C for an instrument of no range of keys; a centre
-- far from middle C narrows the spread per Width, which these Widths make
-- up),
-- with its strikes varied as a player's are (Variation; none for the
-- Electronic Tom), and the Vibraphone with its motor running (Tremolo).
-- Volumes bring every sound's middle C to about the same level over its
-- first 100 ms (-29.3 dBFS) while its four-note chords stay below -3 dBFS
-- on each channel before the output's limiter, whatever noise they draw,
-- and its hardest single strike 3 dB or more under the limiter's threshold
-- (-4 dBFS: graph.LIMIT_DB), which the louder chords reach: Width sends the
-- high keys right, and the sounds whose chords add up most (the Xylophone,
-- the Wood Block, the Struck String, the Frame Drum) lie up to 3 dB lower. Velocities give every sound
-- the same dynamics: velocity 40 plays 7.5 dB below velocity 100 over the
-- first 50 ms (the mallet's softening takes more from a sound whose
-- partials lie above its cut-off, so each sound's Velocity differs).
-- sound_library reads this table for the editor's menu, for MIDI program
-- changes and for the tests.
--
-- The bars are struck at their middle or near it, as players do, with
-- mallets hard enough for a contact sound whose brightness dies within the
-- first 100 ms (Tone). They ring by key as bars of constant Q do, the
-- tuned partial's T60 falling as 1/f (Key Decay -1 - Tone): the Marimba's
-- at every partial too (Tone -1), its Decay that of rosewood's loss factor
-- (0.45 %: T60 = 2.2 / (0.0045 f)); the Glockenspiel's that of steel's
-- (at most 3e-4: 9.4 s at G5, 3.5 s at C7), its upper partials dying
-- sooner (Tone -1.5), as a glockenspiel's do once the strike's ring gives
-- way to the note; the Vibraphone keeps its Tone (-1.8) and its Decay.
-- The Vibraphone's damper takes a released note 20 dB down within 50 to
-- 150 ms even at F3, its longest bar (Damping 1.5 %: a T60 of 0.14 s
-- there). The Thumb Piano is a beam struck at its middle, where
-- its second mode has a node: its first overtone is the third mode, 5.4
-- times the fundamental, as on a tine. The Tubular Bell is tuned by its
-- strike note, half its 4th partial (its partials 4, 5 and 6 lie near
-- 2 : 3 : 4): that note is the key's (the 4th partial an octave up), its
-- lowest partial 25.9 semitones below the key (Octave, Transpose and Fine
-- together); a chime's thin tube radiates those partials more than its
-- two lowest (its hum), which its Tilt gives it. A chime's hammer strikes
-- near its end with a bright clang that dies within a fraction of a
-- second: a hard hammer there (Stiffness, Position), whose highs die soon
-- (Tone -1.4). Its hum, radiating weakly, loses no more than its strike
-- note does and dies as the strike note's lowest partial (Tone From 4), so
-- that the note is heard over the hum as long as it rings; and a brass
-- tube of one loss factor rings as a bar of constant Q does, that partial's
-- T60 falling as 1/f up the keyboard (Key Decay -1 - Tone), 11.4 s at
-- middle C (Decay). The Timpani is the
-- Membrane over a kettle (Kettle on): the air-loaded modes
-- 1 : 1.50 : 1.99 : 2.44, the lowest and loudest at the key, with the
-- stick's contact heard at a hard strike (the noise burst, short and heard
-- beside the drum). The Gong is an opera gong, the larger of the pair,
-- whose pitch glides down onto its note after the strike (Pitch Env, as
-- far as it is struck hard, easing out over Pitch Env Time); it
-- and the Bell Plate are struck bright, their highs dying soon (a low Tone)
-- so that the strike is brighter than the ring.
-- The Frame Drum is a round head over an open frame (the Membrane without
-- the kettle): its modes 1 : 1.59 : 2.14 : 2.30, the lowest at the key.
-- A drummer's strokes at one velocity sound alike, so the Tom's and the
-- Frame Drum's noise bursts are small (Noise Level) and their sticks
-- harder (Stiffness), and the Frame Drum's stroke carries little contact
-- noise (Noise): the burst holds each value it draws for about a
-- millisecond, so a burst of a few dozen values rings a head's modes by as
-- much as it happens to draw, and more so down the keyboard, and the
-- mallet's contact noise is a handful of random values on a high key's
-- short stroke. Their strikes at one velocity lie within 3 dB of each
-- other over their first 100 ms from C1 to C6 (with its burst at 0.15 and
-- half its stroke noise, the Frame Drum's spread 2.5 to 7.8 dB). The
-- stick's contact that the larger bursts gave the low keys comes from a
-- click in the burst's band (Noise Click), the same at every strike: it
-- rings the head's high modes at the strike as a burst does, without a
-- draw that makes one strike louder than the next. Past the key where the
-- mallet's cut-off stops (the harder the stick, the lower that key), the
-- burst's band falls back down the keyboard; the Frame Drum's stick
-- (Stiffness 2200) stops near D7, and at C8 its band still lies over the
-- head's highest mode. A harder stick (2800) stopped near A#6 and brought
-- the band down among the head's modes at C8, where it rang them by as much
-- as it drew: 40 strikes spread 2.2 to 4.9 dB over 118 random states,
-- against 1.3 to 2.6 dB now. The softer stroke's contact at C2 to C4 is
-- made up by a larger click. Its burst is smaller still (Noise Level
-- 0.025) beside a larger click (0.009): at C1, where the burst's share of
-- the strike is largest, a burst of 0.04 spread 40 strikes by 1.1 to
-- 3.1 dB over 118 random states (the burst off, 1.0 dB at most), 0.8 to
-- 2.2 dB now. Its ring dies a little less soon up its modes and up the
-- keyboard than a Tone of -1 lets it (Tone -0.6): from C5 up the head's
-- ring had died so soon that 100 to 300 ms after the strike the room's
-- echo of the bright strike was most of what was heard, and the strike's
-- first 10 ms stood only 1.4 and 1.2 times as bright as that (C5, C6); a
-- ring that lasts a little longer keeps the stick's contact heard in the
-- wide room (1.8 to 1.9 and 1.33 to 1.39; at Tone -0.7 the wide room's
-- echo held C6 at 1.20 to 1.25), and the first 100 ms of its top keys are
-- the louder for it (C6 2.6 dB, C8 4.8 dB), its Volume keeping middle C's
-- level. The Tom's ring lasts a little longer too (Tone -0.7): its C5
-- stood 1.1 times as bright at the strike as after it, 1.2 to 1.3 now, its
-- top keys the louder (C8 3.9 dB). Its C6 stays at 1.1: there the ring is gone by
-- 100 ms at any Tone up to -0.5, and what follows is the room's echo of
-- the strike itself, as bright at any Room above 0. The
-- Stamping Tube is a tube closed at one end and struck, as a bamboo
-- stamping tube is on the ground: its partials the odd series 1 : 3 : 5 : 7.
-- It too strikes alike, its burst small beside a click: a long burst of
-- 0.12 spread its strikes at one velocity 4 to 15 dB below C2. Its hard
-- strike's brightness comes from the stick instead (Stiffness 500, was
-- 300; a softer strike's stick softens more, Velocity 0.88, which keeps
-- the velocity curve's 7.5 dB at velocity 40 without the burst's part),
-- and its Volume keeps middle C's level. The Wood Block's stick carries
-- little contact noise (Noise -3, was -1): the handful of random values on
-- a high key's short stroke spread 40 strikes of its C7 by 2.0 to 3.1 dB
-- over 15 random states, 1.7 to 2.4 with less of it; its contact and its
-- level (its Volume 0.4 dB lower) are as they were.
return {
  { name = 'Glockenspiel', family = 'Bars', tuned = 1, t60 = 9.4, t60Key = 79,
    values = { volume = -3.7, stiffness = 3000, noise = -1, body = 2, modes = 3, decay = 28, damping = 1,
               tone = -1.5, key_decay = 0.5, position = 0.5, noise_level = 0.02, noise_decay = 0.01, velocity = 2.07,
               width = 0.7, centre = 33.5, room = 0.2, size = 0.55, variation = 0.3 } },
  { name = 'Marimba', family = 'Bars', tuned = 1, t60 = 1.9,
    values = { volume = -2.6, stiffness = 2500, noise = -4, body = 3, decay = 1.9, damping = 1,
               tone = -1, position = 0.25, noise_level = 0, velocity = 1.89,
               width = 0.8, centre = 6, room = 0.18, size = 0.5, variation = 0.4 } },
  { name = 'Vibraphone', family = 'Bars', tuned = 1, t60 = 6.0, rings = false,
    values = { volume = -2.3, stiffness = 3000, noise = -4, body = 3, decay = 6, damping = 0.015,
               tone = -1.8, key_decay = 0.8, position = 0.3, noise_level = 0, velocity = 2.03,
               width = 0.53, centre = 11, room = 0.22, size = 0.6, tremolo_rate = 5.5, tremolo_depth = 5,
               variation = 0.3 } },
  { name = 'Xylophone', family = 'Bars', tuned = 1, t60 = 0.29, t60Key = 72,
    values = { volume = 1.3, stiffness = 3500, noise = -0.5, modes = 3, decay = 0.5, damping = 1,
               tone = -0.8, position = 0.5, noise_decay = 0.01, velocity = 2.26,
               width = 0.52, centre = 26.5, room = 0.15, size = 0.45, variation = 0.4 } },
  { name = 'Thumb Piano', family = 'Bars', tuned = 1, t60 = 1.5,
    values = { volume = -3.4, stiffness = 2000, noise = -0.5, body = 2, modes = 1, decay = 1.5, damping = 1,
               tone = -0.7, position = 0.5, noise_level = 0.03, noise_decay = 0.005, velocity = 2.17,
               width = 0.28, centre = 14, room = 0.1, size = 0.25, variation = 0.35 } },
  { name = 'Steel Pan', family = 'Metal', tuned = 1, t60 = 1.6,
    values = { volume = -9.2, stiffness = 800, noise = -4, decay = 1.6, damping = 1, tone = -0.5,
               position = 0.18, noise_level = 0, velocity = 0.95,
               width = 0.33, centre = 14, room = 0.15, size = 0.5, variation = 0.35 } },
  { name = 'Tubular Bell', family = 'Metal', tuned = 4, t60 = 11.4, octave = 1,
    values = { volume = 3.5, octave = -1, transpose = -14, fine = 8.5, stiffness = 5000, noise = -2, body = 2,
               modes = 4, decay = 54.7, damping = 1, tone = -1.4, tone_from = 4, key_decay = 0.4, position = 0.035,
               tilt = 0.9333, noise_level = 0, velocity = 0.95,
               width = 0.51, centre = 8.5, room = 0.25, size = 0.75, variation = 0.25 } },
  { name = 'Gong', family = 'Metal', tuned = 1, t60 = 11.2, octave = -1,
    values = { volume = -5.2, transpose = -12, stiffness = 5000, noise = -4, body = 6, modes = 4,
               decay = 5, damping = 1, tone = -1, position = 0.37, noise_level = 0, velocity = 2.1,
               pitch_env = 0.1, pitch_env_time = 0.8, tilt = 0.6,
               width = 0.2, room = 0.25, size = 0.85, variation = 0.25 } },
  { name = 'Bell Plate', family = 'Metal', tuned = 1, t60 = 6.0,
    values = { volume = 1.5, stiffness = 2500, noise = -2, body = 6, modes = 2, decay = 6, damping = 1,
               tone = -1.6, position = 0.13, noise_level = 0.02, velocity = 1.52,
               width = 0.4, room = 0.2, size = 0.65, variation = 0.25 } },
  { name = 'Timpani', family = 'Drums', tuned = 1, t60 = 3.0,
    values = { volume = -16.5, stiffness = 700, noise = -4, body = 4, kettle = 2, decay = 3, damping = 1,
               tone = -0.6, position = 0.2, noise_level = 0.9, noise_decay = 0.012, noise_mix = 0.3, velocity = 0.93,
               width = 0.35, centre = -11, room = 0.2, size = 0.75, variation = 0.35 } },
  { name = 'Tom', family = 'Drums', tuned = 1, t60 = 0.45,
    values = { volume = -6.3, stiffness = 1000, noise = -1, body = 4, modes = 3, decay = 0.45, damping = 1,
               tone = -0.7, position = 0.3, noise_level = 0.05, noise_decay = 0.03, noise_click = 0.009, velocity = 1.65,
               width = 0.15, room = 0.12, size = 0.35, variation = 0.4 } },
  { name = 'Frame Drum', family = 'Drums', tuned = 1, t60 = 0.5,
    values = { volume = -3.5, stiffness = 2200, noise = -1, body = 4, modes = 3, decay = 0.5, damping = 1,
               tone = -0.6, position = 0.3, noise_level = 0.025, noise_decay = 0.07, noise_click = 0.009, velocity = 2.14,
               width = 0.15, room = 0.06, size = 0.3, variation = 0.25 } },
  { name = 'Electronic Tom', family = 'Drums', tuned = 1, t60 = 0.6,
    values = { volume = -4.3, stiffness = 1500, noise = -4, body = 4, modes = 1, decay = 0.6, damping = 1,
               position = 0.45, pitch_env = 0.8, pitch_env_time = 0.06, noise_level = 0.06,
               noise_decay = 0.02, velocity = 2.03,
               width = 0, room = 0.15, size = 0.4 } },
  { name = 'Wood Block', family = 'Wood', tuned = 1, t60 = 0.21, octave = 1,
    values = { volume = -2.6, transpose = 12, stiffness = 1500, noise = -3, body = 2, decay = 0.3,
               damping = 1, tone = -0.5, position = 0.3, noise_level = 0.015, noise_decay = 0.005,
               velocity = 1.82,
               width = 0.4, room = 0.08, size = 0.25, variation = 0.35 } },
  { name = 'Struck String', family = 'Strings', tuned = 1, t60 = 3.0, rings = false,
    values = { volume = -3.4, stiffness = 2500, noise = -2, modes = 4, decay = 3, tone = -0.8,
               position = 0.12, noise_level = 0, velocity = 1.7,
               width = 0.45, room = 0.18, size = 0.55, variation = 0.25 } },
  { name = 'Stamping Tube', family = 'Pipes', tuned = 1, t60 = 0.48, formerNames = { 'Bottle' },
    values = { volume = -11.5, stiffness = 500, noise = -4, body = 7, decay = 0.6, damping = 1, tone = 0.2,
               noise_level = 0.01, noise_decay = 0.08, noise_click = 0.0058, noise_mix = 0.05, velocity = 0.88,
               room = 0.12, size = 0.3, variation = 0.3 } },
}
