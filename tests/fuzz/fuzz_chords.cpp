// The chord dictionaries and the chord detectors that read them. The input's
// first byte chooses:
//   0  a chord type from five codes (bytes 1-5) and the chords derived from
//      it (inversions, reduced variants) by the following bytes
//   1  a set of held keys (byte pairs: key, velocity) looked up in the three
//      chord-shape libraries, rerooted on each of its notes and thinned, with
//      the found chords' names and shapes
//   2  a chord detector or auto-chord module of the next byte's choice,
//      played with the keys of the rest (byte pairs: key, velocity 0 for
//      a release; a key of 255 ends a block) after controller positions
//      for its messages
#include "modules/guitar/chords/chord_shape_library.h"
#include "modules/guitar/chords/guitar_chord.h"
#include "modules/guitar/chords/note_set.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const ChordShapeLibrary* const* libraries() {
  static const ChordShapeLibrary1 one;
  static const ChordShapeLibrary2 two;
  static const ChordShapeLibrary3 three;
  static const ChordShapeLibrary* const all[3] = {&one, &two, &three};
  return all;
}

void useChord(const GuitarChord& chord, int note) {
  const int pattern = interval_bit_pattern(chord.intervals);
  if (pattern < 0 || pattern >= ChordShapeLibrary::PATTERNS)
    fuzz::fail("an interval pattern out of range");
  interval_list_text(chord.intervals);
  for (const std::vector<ChordFingering>* list : {&chord.fingerings, &chord.rootFingerings})
    for (const ChordFingering& f : *list) {
      f.intervals();
      f.diagram();
      f.tabLine();
      f.transposeShift(note);
      const int bass = f.bassString();
      if (bass < 1 || bass > 6)
        fuzz::fail("a bass string out of range");
      if (f.soundingStrings() < 0 || f.soundingStrings() > 6)
        fuzz::fail("a count of sounding strings out of range");
    }
  if (chord.intervals.size() >= 1)
    chord.fifthInterval();
}

void chordModel(fuzz::Input& input) {
  GuitarChord chord;
  chord.setCodes(input.byte() % 7, input.byte() % 9, input.byte() % 11, input.byte() % 11, input.byte() & 1);
  useChord(chord, 60);
  const int n = static_cast<int>(chord.intervals.size());
  if (n > 0) {
    useChord(GuitarChord::inverted(chord, 1 + input.byte() % n), 61);
    useChord(GuitarChord::withoutTone(chord, 2 + input.byte() % n), 62);
  }
  useChord(GuitarChord::withoutFifth(chord), 63);
  useChord(GuitarChord::withoutThird(chord), 64);
}

void noteSets(fuzz::Input& input) {
  uint8_t held[128] = {};
  while (input.remaining() >= 2) {
    const uint8_t key = input.byte() & 127;
    held[key] = input.byte() & 127;
  }
  NoteSet set;
  note_set_from_held(set, held);
  if (set.count < 0 || set.count > 12)
    fuzz::fail("a note set of " + std::to_string(set.count) + " notes");
  for (int i = 0; i < set.count; ++i) {
    NoteSet rerooted;
    note_set_reroot(rerooted, set, set.notes[i]);
    for (int l = 0; l < 3; ++l)
      if (const GuitarChord* chord = libraries()[l]->find(rerooted.pattern)) {
        useChord(*chord, rerooted.notes[0]);
        note_set_match_score(rerooted, chord->intervals);
      }
  }
  NoteSet thinned = set;
  note_set_thin(thinned);
  note_set_update_pattern(thinned);
  for (int l = 0; l < 3; ++l)
    if (const GuitarChord* chord = libraries()[l]->find(thinned.pattern))
      useChord(*chord, thinned.count > 0 ? thinned.notes[0] : 0);
  if (thinned.count > 0) {
    note_set_remove_at(thinned, input.byte() % thinned.count);
    note_set_update_pattern(thinned);
  }
}

void detector(fuzz::Input& input) {
  static const char* const kTypes[] = {"pellow_chord_detector", "pellow_2_chord_detector",
                                       "pellow_auto_chord", "pellow_auto_chord_immediate_refresh"};
  const KVFModuleTypeUse* type = fuzz::typeOf(kTypes[input.byte() % 4]);
  t_module* module = type->getCreator()(fuzz::defaultLine(type).c_str());
  if (!module)
    fuzz::fail(std::string("no module from the default line of ") + type->getTypeId());
  fuzz::Rig rig(module);
  // Controller positions (0..127, as the editor sends them) for its messages.
  for (int i = 0; i < type->getMessageCount() && !input.empty(); ++i) {
    t_message message{};
    message.kind = MSG_POSITION_INT;
    message.id = type->getMessage(static_cast<unsigned>(i))->getId();
    message.value.i = input.byte() & 127;
    module->set_value(module, &message);
  }
  for (int block = 0; block < 32 && !input.empty(); ++block) {
    std::vector<std::pair<uint8_t, uint8_t>> keys;
    while (input.remaining() >= 2) {
      const uint8_t key = input.byte();
      if (key == 255)
        break;
      keys.emplace_back(key & 127, input.byte() & 127);
    }
    rig.run(1, [&keys](int, int, MidiEventList* events) {
      uint32_t frame = 0;
      for (const auto& k : keys)
        events->addEvent(frame++ % fuzz::Rig::kBlock, k.second ? 0x90 : 0x80, k.first, k.second);
    });
  }
  rig.run(4, [](int, int, MidiEventList*) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  switch (input.byte() % 3) {
  case 0:
    chordModel(input);
    break;
  case 1:
    noteSets(input);
    break;
  default:
    detector(input);
    break;
  }
  return 0;
}
