// Voice allocators of the polyphonic keyboards: which voice plays a new note,
// and which held note loses its voice when every voice is busy.
//
// One template, t_VoiceAllocator<M>, over a voice manager M that supplies the
// stealing rule: by age (OptimalVoiceAgeManager), keeping low notes
// (LowNotePriorityVoiceAgeManager) or keeping high notes
// (HighNotePriorityVoiceAgeManager). ITVoiceAllocator adds just-intonation
// retuning of the held chord to the age allocator.
//
// Everything is built once by the owning module's creator; the operations run
// on the audio thread and never allocate.
#pragma once

#include <cstdint>

// One node per voice. A node stays bound to its note after the note-off, so a
// re-struck note finds its voice again, until the voice goes to another note.
struct VoiceAgeNode {
  int32_t voice;       // -1 until the node is first linked in
  int32_t note;        // -1: unbound
  bool held;           // note-on seen, note-off not yet
  VoiceAgeNode* older; // towards the oldest end of the age list
  VoiceAgeNode* newer; // towards the newest end
};

// Steals by age: a released voice is reused before a held one is stolen; among
// released voices the one struck longest ago goes first; with every voice
// held, the oldest note-on is taken. Only note-ons move a node in the list.
class OptimalVoiceAgeManager {
public:
  OptimalVoiceAgeManager() = default;
  virtual ~OptimalVoiceAgeManager();
  OptimalVoiceAgeManager(const OptimalVoiceAgeManager&) = delete;
  OptimalVoiceAgeManager& operator=(const OptimalVoiceAgeManager&) = delete;

  // Allocates capacity nodes when 0 < voices <= capacity and links voices of
  // them; otherwise the manager has no nodes.
  void init(int voices, int capacity);
  // Nodes 0..voices-1 unbound and linked in index order (node 0 oldest); does
  // nothing without nodes or for a count outside 1..capacity.
  void rebuild(int voices);
  // The node a new note takes; avoid (-1: none) names a voice not to offer
  // while another one exists.
  VoiceAgeNode* find(int avoid);
  // Marks the node held, makes it the newest and unbinds every other node
  // bound to the same note.
  void touch(VoiceAgeNode* node);
  void releaseAll();
  bool hasNodes() const { return nodes != nullptr; }

  VoiceAgeNode* nodes = nullptr;
  VoiceAgeNode* newest = nullptr;
  VoiceAgeNode* oldest = nullptr;
  int32_t capacity = 0;
};

// Keeps low notes: a new note takes the released voice of the highest note
// (never-used voices count as note -1, so they come last), or with every
// voice held the voice of the highest note. Ties go to the lowest index.
class LowNotePriorityVoiceAgeManager {
public:
  LowNotePriorityVoiceAgeManager() = default;
  virtual ~LowNotePriorityVoiceAgeManager();
  LowNotePriorityVoiceAgeManager(const LowNotePriorityVoiceAgeManager&) = delete;
  LowNotePriorityVoiceAgeManager& operator=(const LowNotePriorityVoiceAgeManager&) = delete;

  void init(int voices, int capacity);
  void rebuild(int voices);
  // The avoid argument is not looked at: there is no order to fall back on.
  VoiceAgeNode* find(int /*avoid*/) { return pick(false); }
  // Only marks the node held.
  void touch(VoiceAgeNode* node) { node->held = true; }
  void releaseAll();
  bool hasNodes() const { return nodes != nullptr; }

  VoiceAgeNode* nodes = nullptr;
  int32_t voices = 0;
  int32_t capacity = 0;

protected:
  // Scans nodes 0..voices-1: the free node with the highest (lowest when
  // lowest is set) bound note, else the node with the highest (lowest) note.
  VoiceAgeNode* pick(bool lowest);
};

// Keeps high notes: the mirror image, taking the voice of the lowest note
// (never-used voices first).
class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager {
public:
  VoiceAgeNode* find(int /*avoid*/) { return pick(true); }
};

// The allocation interface the keyboard modules call, once per note event.
// Notes are 0..127; voices are 0..voices-1, or -1 for none.
class VoiceAllocator {
public:
  // The note's voice: its previous one when it still has it, else the
  // manager's choice (whose old note loses its voice). The voice is held.
  virtual int noteOn(int note) = 0;
  // As noteOn, but a note whose voice is `avoid` takes another one when the
  // manager offers another.
  virtual int noteOnAvoiding(int note, int avoid) = 0;
  // Releases the note's voice and answers it; -1 when the note has none. The
  // note keeps the voice until another note takes it.
  virtual int noteOff(int note) = 0;
  virtual void releaseAll() = 0;
  // Forgets every note's voice and uses `voices` voices from now on; a count
  // outside 1..capacity only forgets the notes.
  virtual void reset(int voices) = 0;
  virtual int voiceOf(int note) const = 0;
  virtual bool isHeld(int note) const = 0;

protected:
  // Instances are destroyed through their own type.
  ~VoiceAllocator() = default;
};

template <class M>
class t_VoiceAllocator : public VoiceAllocator {
public:
  t_VoiceAllocator(int voices, int capacity) {
    manager.init(voices, capacity);
    clearSlots();
  }

  int noteOn(int note) override {
    if (!validNote(note))
      return -1;
    VoiceAgeNode* node = noteSlots[note];
    if (!node)
      node = take(note, -1);
    if (!node)
      return -1;
    manager.touch(node);
    return node->voice;
  }

  int noteOnAvoiding(int note, int avoid) override {
    if (!validNote(note))
      return -1;
    VoiceAgeNode* node = noteSlots[note];
    if (!node || node->voice == avoid)
      node = take(note, avoid);
    if (!node)
      return -1;
    manager.touch(node);
    return node->voice;
  }

  int noteOff(int note) override {
    if (!validNote(note) || !noteSlots[note])
      return -1;
    noteSlots[note]->held = false;
    return noteSlots[note]->voice;
  }

  void releaseAll() override { manager.releaseAll(); }

  void reset(int voices) override {
    clearSlots();
    manager.rebuild(voices);
  }

  int voiceOf(int note) const override {
    return validNote(note) && noteSlots[note] ? noteSlots[note]->voice : -1;
  }

  bool isHeld(int note) const override {
    return validNote(note) && noteSlots[note] ? noteSlots[note]->held : false;
  }

  M manager;
  VoiceAgeNode* noteSlots[128];

private:
  static bool validNote(int note) { return note >= 0 && note < 128; }

  void clearSlots() {
    for (VoiceAgeNode*& slot : noteSlots)
      slot = nullptr;
  }

  // The manager's node for a note that gets a new voice: the node's old note
  // loses its slot (only when the slot still points at this node: the
  // note-priority managers may leave a note bound to two nodes, and the other
  // one must keep it), and the note's slot points at the node.
  VoiceAgeNode* take(int note, int avoid) {
    if (!manager.hasNodes())
      return nullptr;
    VoiceAgeNode* node = manager.find(avoid);
    if (!node)
      return nullptr;
    if (validNote(node->note) && noteSlots[node->note] == node)
      noteSlots[node->note] = nullptr;
    node->note = note;
    noteSlots[note] = node;
    return node;
  }
};

typedef t_VoiceAllocator<OptimalVoiceAgeManager> AgeVoiceAllocator;
typedef t_VoiceAllocator<LowNotePriorityVoiceAgeManager> LowNoteVoiceAllocator;
typedef t_VoiceAllocator<HighNotePriorityVoiceAgeManager> HighNoteVoiceAllocator;

enum { TUNED_NOTE_EVENT_VOICES = 32, JUST_INTERVAL_COUNT = 49 };

// A note event of the just-intonation keyboard, or, with tuningValid 1, a
// tuning snapshot: one pitch offset in octaves per voice.
struct TunedNoteEvent {
  int32_t tuningValid;
  uint32_t frame;
  int32_t voice;
  int32_t note;
  int32_t velocity;
  float offsets[TUNED_NOTE_EVENT_VOICES];
};

// How well an interval of 0..48 semitones serves as a tuning reference (lower
// is better; 100000 and above only when nothing better exists), and how far
// its just form lies from the tempered one, in octaves.
struct JustInterval {
  int32_t cost;
  float offset;
};
extern const JustInterval k_just_intervals[JUST_INTERVAL_COUNT];

// Per voice: the note it sounds and its tuning chain of the last retune.
struct TuningVoice {
  bool active;
  int32_t note;
  float offset;
  bool linked;
  bool root;
  TuningVoice* reference;
};

class ITVoiceAllocator : public t_VoiceAllocator<OptimalVoiceAgeManager> {
public:
  ITVoiceAllocator(int voices, int capacity);
  virtual ~ITVoiceAllocator();

  int noteOn(int note) override;
  int noteOff(int note) override;

  // Tunes every sounding voice against its nearest partner in the chord (see
  // the .cpp) and, when event is given, writes one offset per voice into it.
  void retune(TunedNoteEvent* event);

  bool voiceActive(int voice) const {
    return tuning && voice >= 0 && voice < capacity && tuning[voice].active;
  }

  int32_t voices;
  int32_t capacity;
  TuningVoice* tuning = nullptr;
  bool lowestTempered = false;
  int32_t referenceVoice = 0;

private:
  float offsetOf(TuningVoice* voice, int depth);
};
