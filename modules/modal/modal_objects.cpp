#include "modules/modal/modal_objects.h"

#include <cmath>
#include <cstring>

#include "modular/module_report.h"
#include "modular/record_creation.h"
#include "modules/instruments/electric_piano/mode_index.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mode_set.h"
#include "modules/modal/multi_mode.h"

namespace {

constexpr float kTwoPi = 6.283185307179586f;

enum Body { kString, kBeam, kMarimba, kMembrane, kPlate };

struct ObjectLine {
  int rate = 0;
  int block = 0;
  float length = 0, width = 0, frequency = 0, decay = 0, inharmonicity = 0;
  int modes = 0;
  float ex = 0, ey = 0, lx = 0, ly = 0;
  char name[64] = {};
};

bool read_finite(CreationLineReader& in, float* v) { return in.read_float(v) && std::isfinite(*v); }

// Reads the body's line; false (after a diagnostic) when a number is missing
// or out of range.
bool read_object_line(const char* text, Body body, const char* type, ObjectLine* o) {
  CreationLineReader in(text);
  const bool rect = body == kMembrane || body == kPlate;
  bool ok = in.read_int(&o->rate) && in.read_int(&o->block) && read_finite(in, &o->length);
  if (ok && rect)
    ok = read_finite(in, &o->width);
  ok = ok && read_finite(in, &o->frequency) && read_finite(in, &o->decay);
  if (ok && body == kString)
    ok = read_finite(in, &o->inharmonicity);
  ok = ok && in.read_int(&o->modes) && read_finite(in, &o->ex);
  if (ok && rect)
    ok = read_finite(in, &o->ey);
  ok = ok && read_finite(in, &o->lx);
  if (ok && rect)
    ok = read_finite(in, &o->ly);
  if (!ok) {
    module_report("%s: bad creation line \"%.120s\"\n", type, text ? text : "");
    return false;
  }
  in.read_word(o->name, sizeof o->name);
  if (o->rate <= 0 || !(o->frequency > 0) || !(o->length > 0) || (rect && !(o->width > 0)) || o->modes < 1) {
    module_report("%s: rate, frequency, length, width and mode count must be positive\n", type);
    return false;
  }
  if (o->modes > kModeSetMostModes) {
    module_report("%s: %d modes asked, at most %d are made\n", type, o->modes, kModeSetMostModes);
    return false;
  }
  return true;
}

t_module* create_object(const char* text, Body body, bool bowed, const char* type) {
  ObjectLine o;
  if (!read_object_line(text, body, type, &o))
    return nullptr;
  const int n = o.modes;
  const float f = o.frequency;
  t_mode_set* set = nullptr;
  int excitation = 0, listening = 0;
  switch (body) {
    case kString:
      set = build_string_modes(n, 100.0f / (2.0f * f), 100.0f, 0.01f, o.decay, o.inharmonicity);
      break;
    case kBeam:
      // 4.73 sqrt(100 / (2 pi f)) puts the first mode at f.
      set = build_beam_modes(n, 47.3f / std::sqrt(kTwoPi * f), 100.0f, 0.01f, o.decay);
      break;
    case kMarimba:
      set = build_marimba_modes(n, 47.3f / std::sqrt(kTwoPi * f), 100.0f, 0.01f, o.decay);
      break;
    case kMembrane: {
      const float r = o.width / o.length;
      set = build_membrane_modes(n, 1.0f, r, 100.0f, 100.0f * (1.0f + 1.0f / (r * r)) / (4.0f * f * f),
                                 o.decay);
      break;
    }
    case kPlate: {
      const float r = o.width / o.length;
      const float s = 1.0f + 1.0f / (r * r);
      set = build_plate_modes(n, 1.0f, r, 100.0f, 100.0f * 9.869604401f * s * s / (4.0f * f * f), o.decay);
      break;
    }
  }
  if (!set)
    return nullptr;
  if (body == kMembrane || body == kPlate) {
    const int m = mode_grid_side(n);
    const int ex = mode_index_for_position(o.length, o.ex, m);
    const int ey = mode_index_for_position(o.width, o.ey, m);
    const int lx = mode_index_for_position(o.length, o.lx, m);
    const int ly = mode_index_for_position(o.width, o.ly, m);
    // The bowed membrane numbers its grid the other way round.
    const bool swapped = bowed && body == kMembrane;
    excitation = swapped ? ex + ey * m : ex * m + ey;
    listening = swapped ? lx + ly * m : lx * m + ly;
  } else {
    excitation = mode_index_for_position(o.length, o.ex, n);
    listening = mode_index_for_position(o.length, o.lx, n);
  }
  t_modal_line line;
  line.sample_rate = static_cast<float>(o.rate);
  line.block_size = o.block;
  line.mode_limit = n;
  line.excitation = excitation;
  line.listening = listening;
  line.spare = 0;
  std::memcpy(line.name, o.name, sizeof line.name);
  return bowed ? bowed_multi_mode_from_set(line, set) : multi_mode_from_set(line, set);
}

}  // namespace

t_module* create_string(const char* l) { return create_object(l, kString, false, "string"); }
t_module* create_bowed_string(const char* l) { return create_object(l, kString, true, "bowed_string"); }
t_module* create_beam(const char* l) { return create_object(l, kBeam, false, "beam"); }
t_module* create_bowed_beam(const char* l) { return create_object(l, kBeam, true, "bowed_beam"); }
t_module* create_marimba(const char* l) { return create_object(l, kMarimba, false, "marimba"); }
t_module* create_bowed_marimba(const char* l) { return create_object(l, kMarimba, true, "bowed_marimba"); }
t_module* create_membrane(const char* l) { return create_object(l, kMembrane, false, "membrane"); }
t_module* create_bowed_membrane(const char* l) {
  return create_object(l, kMembrane, true, "bowed_membrane");
}
t_module* create_plate(const char* l) { return create_object(l, kPlate, false, "plate"); }
t_module* create_bowed_plate(const char* l) { return create_object(l, kPlate, true, "bowed_plate"); }
