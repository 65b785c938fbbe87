#!/usr/bin/python3
"""Writes product/demo/demo.mid: four bars of a simple melody on MIDI
channel 1 at 96 beats per minute, with overlapping (legato) melody notes
over held bass notes. Run once with Debian's python3 (needs python3-mido):

    /usr/bin/python3 tools/make_demo_midi.py [output path]
"""
import os
import sys

import mido

TICKS = 480  # ticks per quarter note
CHANNEL = 0  # MIDI channel 1

# (start in eighths, length in eighths, note, velocity). Each melody note
# rings a sixteenth into the next one; the bass holds half notes.
MELODY = [
    (0, 2, 64, 96), (2, 1, 67, 88), (3, 1, 69, 84), (4, 2, 72, 100), (6, 2, 71, 90),
    (8, 2, 69, 92), (10, 1, 67, 84), (11, 1, 64, 80), (12, 4, 67, 96),
    (16, 2, 65, 94), (18, 1, 69, 86), (19, 1, 72, 86), (20, 2, 74, 104), (22, 2, 72, 92),
    (24, 2, 71, 90), (26, 2, 67, 84), (28, 3, 72, 100),
]
BASS = [(0, 8, 48, 70), (8, 8, 45, 66), (16, 8, 41, 68), (24, 4, 43, 70), (28, 4, 48, 72)]
OVERLAP = TICKS // 4  # a sixteenth


def events():
    out = []
    for start, length, note, velocity in MELODY:
        on = start * TICKS // 2
        out.append((on, 1, note, velocity))
        out.append((on + length * TICKS // 2 + OVERLAP, 0, note, 64))
    for start, length, note, velocity in BASS:
        on = start * TICKS // 2
        out.append((on, 1, note, velocity))
        out.append((on + length * TICKS // 2 - 1, 0, note, 64))
    # At equal ticks note-offs go first, then note-ons.
    return sorted(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'product', 'demo', 'demo.mid')
    track = mido.MidiTrack()
    track.append(mido.MetaMessage('track_name', name='demo melody'))
    track.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(96)))
    track.append(mido.MetaMessage('time_signature', numerator=4, denominator=4))
    track.append(mido.Message('program_change', channel=CHANNEL, program=0))
    now = 0
    for tick, on, note, velocity in events():
        kind = 'note_on' if on else 'note_off'
        track.append(mido.Message(kind, channel=CHANNEL, note=note, velocity=velocity, time=tick - now))
        now = tick
    bar_end = 4 * 4 * TICKS  # exactly four bars of 4/4
    assert now <= bar_end
    track.append(mido.MetaMessage('end_of_track', time=bar_end - now))
    midi = mido.MidiFile(type=0, ticks_per_beat=TICKS)
    midi.tracks.append(track)
    midi.save(path)


if __name__ == '__main__':
    main()
