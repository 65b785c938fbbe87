/*
 * Chooses which voice plays a note, by age or by pitch, and works out just-intonation offsets for
 * the sounding voices. Both managers keep one node per voice in an array; the age manager also
 * orders its nodes in a list from oldest to newest note-on, which find reads and touch updates.
 * ITVoiceAllocator records the note of each voice as noteOn and noteOff pass through it, and
 * retune derives all offsets afresh from those records. Offsets are in octaves: 0.0114083327 x
 * 1200 = 13.69 cents.
 */
#include "modules/midi/voice_allocators.h"

#include <new>

// The offsets are the rounded values the instrument has always used (the
// major third is -13.690 cents, not the exact -13.686): they are data, not to
// be recomputed from frequency ratios.
const JustInterval k_just_intervals[JUST_INTERVAL_COUNT] = {
    {0, 0.0f},                   // 0
    {100000, 0.0f},              // 1
    {38, 0.00325833331f},        // 2
    {100000, 0.0f},              // 3
    {28, -0.0114083327f},        // 4
    {24, -0.00162916665f},       // 5
    {100000, 0.0f},              // 6
    {19, 0.00162916665f},        // 7
    {36, 0.0114083327f},         // 8
    {100000, 0.0f},              // 9
    {100000, 0.0f},              // 10
    {100000, 0.0f},              // 11
    {12, 0.0f},                  // 12
    {100000, 0.0f},              // 13
    {38, 0.00325833331f},        // 14
    {100000, 0.0f},              // 15
    {28, -0.0114083327f},        // 16
    {36, -0.00162916665f},       // 17
    {100000, 0.0f},              // 18
    {31, 0.00162916665f},        // 19
    {48, 0.0114083327f},         // 20
    {100000, 0.0f},              // 21
    {100000, 0.0f},              // 22
    {100000, 0.0f},              // 23
    {24, 0.0f},                  // 24
    {100000, 0.0f},              // 25
    {38, 0.00325833331f},        // 26
    {100000, 0.0f},              // 27
    {28, -0.0114083327f},        // 28
    {48, -0.00162916665f},       // 29
    {100000, 0.0f},              // 30
    {31, 0.00162916665f},        // 31
    {100002, 0.0114083327f},     // 32
    {100003, 0.0f},              // 33
    {100004, 0.0f},              // 34
    {100005, 0.0f},              // 35
    {36, 0.0f},                  // 36
    {100006, 0.0f},              // 37
    {100007, 0.00325833331f},    // 38
    {100008, 0.0f},              // 39
    {100009, -0.0114083327f},    // 40
    {100010, -0.00162916665f},   // 41
    {100011, 0.0f},              // 42
    {100012, 0.00162916665f},    // 43
    {100013, 0.0114083327f},     // 44
    {100014, 0.0f},              // 45
    {100015, 0.0f},              // 46
    {100016, 0.0f},              // 47
    {48, 0.0f},                  // 48
};

// ------------------------------------------------------------- by age

OptimalVoiceAgeManager::~OptimalVoiceAgeManager() { delete[] nodes; }

namespace {

// Gives null when memory runs out, which the rebuild methods check for. Nodes past the voices in
// use keep voice -1 and stay out of the chain.
VoiceAgeNode* new_nodes(int capacity) {
  VoiceAgeNode* nodes = new (std::nothrow) VoiceAgeNode[capacity];
  if (nodes)
    for (int i = 0; i < capacity; ++i)
      nodes[i] = VoiceAgeNode{-1, -1, false, nullptr, nullptr};
  return nodes;
}

// Nodes 0..voices-1 unbound, free and chained in index order.
void link_in_order(VoiceAgeNode* nodes, int voices) {
  for (int i = 0; i < voices; ++i) {
    nodes[i].voice = i;
    nodes[i].note = -1;
    nodes[i].held = false;
    nodes[i].older = i > 0 ? &nodes[i - 1] : nullptr;
    nodes[i].newer = i + 1 < voices ? &nodes[i + 1] : nullptr;
  }
}

}  // namespace

// Allocates without freeing an earlier array, so it is to be called once per object; rebuild
// changes the voice count afterwards.
void OptimalVoiceAgeManager::init(int voices, int capacity_) {
  capacity = capacity_;
  if (voices > 0 && voices <= capacity) {
    nodes = new_nodes(capacity);
    rebuild(voices);
  }
}

// Forgets all notes, holds and ages. A count outside 1..capacity changes nothing.
void OptimalVoiceAgeManager::rebuild(int voices) {
  if (!nodes || voices <= 0 || voices > capacity)
    return;
  link_in_order(nodes, voices);
  oldest = &nodes[0];
  newest = &nodes[voices - 1];
}

// Prefers the voice that has gone longest without a new note-on among those not held. Voices count
// from 0, so a negative avoid excludes none.
VoiceAgeNode* OptimalVoiceAgeManager::find(int avoid) {
  for (VoiceAgeNode* node = oldest; node; node = node->newer)
    if (!node->held && node->voice != avoid)
      return node;
  // Everything held (or avoided): steal the oldest note-on, unless that is
  // the voice to avoid and there is a second one.
  if (oldest && oldest->voice == avoid && oldest->newer)
    return oldest->newer;
  // With voices 0, 1, 2 all held and 0 the oldest, avoiding 0 gives 1 and avoiding 2 gives 0. A
  // single voice is returned even when it is the one to avoid.
  return oldest;
}

// Moves the node to the newest end and marks it held. The caller must have set node->note first,
// because the duplicate search below compares it.
void OptimalVoiceAgeManager::touch(VoiceAgeNode* node) {
  node->held = true;
  if (node != newest) {
    if (node->older)
      node->older->newer = node->newer;
    else
      oldest = node->newer;
    // node->newer cannot be null here, as only the newest node lacks one.
    node->newer->older = node->older;
    node->older = newest;
    node->newer = nullptr;
    newest->newer = node;
    newest = node;
  }
  // No two voices play one note.
  for (VoiceAgeNode* other = oldest; other; other = other->newer)
    if (other != node && other->note == node->note) {
      // The other voice becomes free but keeps its place in the age order.
      other->note = -1;
      other->held = false;
    }
}

void OptimalVoiceAgeManager::releaseAll() {
  for (VoiceAgeNode* node = oldest; node; node = node->newer)
    node->held = false;
}

// ------------------------------------------------------- by note priority

LowNotePriorityVoiceAgeManager::~LowNotePriorityVoiceAgeManager() { delete[] nodes; }

void LowNotePriorityVoiceAgeManager::init(int voices_, int capacity_) {
  capacity = capacity_;
  voices = voices_;
  if (voices_ > 0 && voices_ <= capacity) {
    nodes = new_nodes(capacity);
    rebuild(voices_);
  }
}

void LowNotePriorityVoiceAgeManager::rebuild(int voices_) {
  if (!nodes || voices_ <= 0 || voices_ > capacity)
    return;
  link_in_order(nodes, voices_);
  voices = voices_;
}

// A voice that is not held wins over any held one, whatever their notes: with 60 free and 55 held,
// the lowest pick is 60. Only when all are held does the choice fall on a held voice.
VoiceAgeNode* LowNotePriorityVoiceAgeManager::pick(bool lowest) {
  if (!nodes)
    return nullptr;
  VoiceAgeNode* free = nullptr;
  VoiceAgeNode* any = nullptr;
  for (int i = 0; i < voices; ++i) {
    VoiceAgeNode* node = &nodes[i];
    const auto better = [lowest](const VoiceAgeNode* a, const VoiceAgeNode* than) {
      // Unbound voices have note -1, so they come first when the lowest is wanted and last when
      // the highest is. The strict comparison leaves ties to the lower index.
      return !than || (lowest ? a->note < than->note : a->note > than->note);
    };
    if (!node->held && better(node, free))
      free = node;
    if (better(node, any))
      any = node;
  }
  return free ? free : any;
}

void LowNotePriorityVoiceAgeManager::releaseAll() {
  // init stores the voice count even when it allocates nothing, so the array has to be tested and
  // not the count.
  if (!nodes)
    return;
  for (int i = 0; i < voices; ++i)
    nodes[i].held = false;
}

// ------------------------------------------------------ just intonation

ITVoiceAllocator::ITVoiceAllocator(int voices_, int capacity_)
    : t_VoiceAllocator<OptimalVoiceAgeManager>(voices_, capacity_), voices(voices_),
      capacity(capacity_) {
  if (voices > 0 && voices <= capacity) {
    tuning = new (std::nothrow) TuningVoice[capacity];
    if (tuning)
      for (int i = 0; i < capacity; ++i)
        tuning[i] = TuningVoice{false, 0, 0.0f, false, false, nullptr};
  }
}

ITVoiceAllocator::~ITVoiceAllocator() { delete[] tuning; }

int ITVoiceAllocator::noteOn(int note) {
  const int voice = t_VoiceAllocator<OptimalVoiceAgeManager>::noteOn(note);
  if (tuning && voice >= 0 && voice < capacity) {
    tuning[voice].active = true;
    tuning[voice].note = note;
  }
  return voice;
}

int ITVoiceAllocator::noteOff(int note) {
  const int voice = t_VoiceAllocator<OptimalVoiceAgeManager>::noteOff(note);
  // The note stays recorded, but an inactive voice no longer serves as a tuning partner.
  if (tuning && voice >= 0 && voice < capacity)
    tuning[voice].active = false;
  return voice;
}

float ITVoiceAllocator::offsetOf(TuningVoice* v, int depth) {
  // Chains are free of loops (the link pass refuses to close one); the depth
  // bound only keeps a corrupted chain from recursing without end.
  if (!v->linked || v->root || !v->reference || depth > voices)
    return v->offset;
  const TuningVoice* ref = v->reference;
  // The reference is resolved first, since this voice's offset builds on it. The result is
  // assigned, not added, so visiting a voice again through another chain gives the same value.
  const float base = offsetOf(v->reference, depth + 1);
  const int d = v->note >= ref->note ? v->note - ref->note : ref->note - v->note;
  const float step = d < JUST_INTERVAL_COUNT ? k_just_intervals[d].offset : 0.0f;
  v->offset = v->note >= ref->note ? base + step : base - step;
  return v->offset;
}

// Each sounding voice is tuned against the partner that gives the lowest
// score: the lower note of the pair plus the interval's cost, so consonant
// intervals in the bass win. Partners form chains ending at a root, which
// stays tempered; each link adds its just interval's deviation.
void ITVoiceAllocator::retune(TunedNoteEvent* event) {
  // Example: voices 0, 1, 2 play 48, 52, 55. Voice 0 links to 2 (48 + 19 = 67 beats 48 + 28 = 76),
  // voice 1 links to 0, and voice 2 would close a loop, so it becomes the root. The offsets are
  // then about -0.0016, -0.0130 and 0.
  if (!tuning)
    return;
  const int n = voices;
  for (int i = 0; i < n; ++i) {
    tuning[i].offset = 0.0f;
    tuning[i].linked = false;
    tuning[i].root = false;
    tuning[i].reference = nullptr;
  }

  for (int p = 0; p < n; ++p) {
    TuningVoice& P = tuning[p];
    if (!P.active)
      continue;
    int partner = -1;
    int best = 0;
    for (int r = 0; r < n; ++r) {
      const TuningVoice& R = tuning[r];
      if (r == p || !R.active)
        continue;
      const int d = P.note >= R.note ? P.note - R.note : R.note - P.note;
      // The interval table ends at 48 semitones.
      if (d > 48)
        continue;
      // A cost from 100000 up loses to every cheaper interval, yet such a partner is still taken
      // when there is no better one; 60 and 61 link with a step of 0.
      const int score = (P.note < R.note ? P.note : R.note) + k_just_intervals[d].cost;
      if (partner < 0 || score < best) {
        partner = r;
        best = score;
      }
    }
    if (partner < 0) {
      P.root = true;
      continue;
    }
    TuningVoice* S = &tuning[partner];
    // A partner not yet linked has no reference, so only a linked one can lead back to this voice.
    if (S->linked) {
      bool loop = false;
      int steps = 0;
      for (const TuningVoice* c = S; c && steps <= n; c = c->reference, ++steps)
        if (c == &P) {
          loop = true;
          break;
        }
      if (loop) {
        P.root = true;
        continue;
      }
    }
    P.linked = true;
    P.reference = S;
  }

  for (int i = 0; i < n; ++i)
    if (tuning[i].active && !tuning[i].root)
      offsetOf(&tuning[i], 0);

  // Moves all voices by one amount, so the lowest sounding note ends at 0 and the intervals stay
  // as tuned. In the example above the shift is about +0.0016, giving 0, -0.0114 and +0.0016.
  float shift = 0.0f;
  if (lowestTempered) {
    referenceVoice = 0;
    int lowest = -1;
    for (int i = 0; i < n; ++i)
      if (tuning[i].active && (lowest < 0 || tuning[i].note < tuning[lowest].note))
        lowest = i;
    if (lowest >= 0) {
      referenceVoice = lowest;
      if (tuning[lowest].offset != 0.0f)
        shift = -tuning[lowest].offset;
    }
  }

  if (event) {
    event->tuningValid = 1;
    // Voices that are not sounding have offset 0 and so receive just the shift.
    for (int i = 0; i < n && i < TUNED_NOTE_EVENT_VOICES; ++i)
      event->offsets[i] = tuning[i].offset + shift;
  }
}
