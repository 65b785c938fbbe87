// The struck and bowed object types: the modes heard in an impulse response
// against each body's formula, the decay against the design, the mapping of
// positions to points, and bad lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fork.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/mode_set.h"
#include "modules/modal/multi_mode.h"
#include "tests/modules/modal/modal_render.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using modal_test::designed_radius;
using modal_test::fitted_decay;
using modal_test::render;
using modal_test::spectral_peaks;

namespace {

constexpr double kObjectsRate = 44100.0;

struct Body {
  const char* label;
  t_module* (*create)(const char*);
  const char* line;
  std::vector<double> ratios;  // of the modes to the lowest, ascending
  double f;
  double decay;
};

// Ratios of the rectangular membrane and plate, r = W / L.
double membrane_ratio(int i, int j, double r) { return std::sqrt((i * i + j * j / (r * r)) / (1 + 1 / (r * r))); }
double plate_ratio(int i, int j, double r) { return (i * i + j * j / (r * r)) / (1 + 1 / (r * r)); }
double squared(double a, double b) { return (a / b) * (a / b); }

std::vector<Body> bodies() {
  const double r = 1.0 / 1.2;
  std::vector<double> stretched;
  for (int v = 0; v < 8; ++v)
    stretched.push_back((v + 1) * (1 + 0.02 * 0.02 * v * v));
  return {
      {"string", create_string, "44100 1024 1 220 5 0 8 0.5 0.5 s", {1, 2, 3, 4, 5, 6, 7, 8}, 220, 5},
      {"stiff string", create_string, "44100 1024 1 220 5 0.02 8 0.5 0.5 s", stretched, 220, 5},
      {"marimba",
       create_marimba,
       "44100 1024 1 200 4 5 0 0 m",
       {1, squared(9.413, 4.73), squared(15.45, 4.73), squared(20.71, 4.73), squared(24.58, 4.73)},
       200,
       4},
      {"beam", create_beam, "44100 1024 1.2 200 4 3 0 0 b", {1, squared(7.853, 4.73), squared(10.996, 4.73)}, 200, 4},
      {"membrane",
       create_membrane,
       "44100 1024 1.2 1 150 3 4 0.3 0.25 0.3 0.25 me",
       {1, membrane_ratio(2, 1, r), membrane_ratio(1, 2, r), membrane_ratio(2, 2, r)},
       150,
       3},
      {"plate",
       create_plate,
       "44100 1024 1.2 1 150 3 4 0.3 0.25 0.3 0.25 pl",
       {1, plate_ratio(2, 1, r), plate_ratio(1, 2, r), plate_ratio(2, 2, r)},
       150,
       3},
  };
}

auto strike() {
  return [](ModuleRig& rig, int at, int block) {
    rig.fill(1, 1.0f, block);
    rig.fill(2, 0.0f, block);
    rig.fill(3, 0.0f, block);
    if (at == 0)
      rig.in(2)[0] = 1.0f;
  };
}

TEST(ModalObjects, ModesHeardAreTheBodysModesAndDecayAsDesigned) {
  for (const Body& b : bodies()) {
    SCOPED_TRACE(b.label);
    t_module* m = b.create(b.line);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, "multi_mode");
    ModuleRig rig(m);
    t_message decay_changed = test_message(MSG_POSITION_FLOAT, 4, 32);  // damp/freq 0: a first update
    m->set_value(m, &decay_changed);
    const std::vector<float> out = render(rig, 32768, strike());
    const std::vector<double> peaks = spectral_peaks(out, kObjectsRate, static_cast<int>(b.ratios.size()));
    ASSERT_EQ(peaks.size(), b.ratios.size());
    EXPECT_NEAR(peaks[0], b.f, 0.05);
    for (size_t k = 0; k < peaks.size(); ++k)
      EXPECT_NEAR(peaks[k] / b.f, b.ratios[k], 2e-4 * b.ratios[k]) << k;
    // The lowest mode's decay: damping 4 decay per second, prewarped.
    const double w0 = 2 * 3.14159265358979 * b.f / kObjectsRate;
    const double sigma = -std::log(designed_radius(w0, 4 * b.decay / kObjectsRate, 1.0, 1.0)) * kObjectsRate;
    EXPECT_NEAR(fitted_decay(out, kObjectsRate, b.f, 0.05, 0.5) / sigma, 1.0, 0.01);
  }
}

struct Points {
  int excitation, listening;
};

Points points_of(t_module* m) {
  if (std::string(m->type_id) == "multi_mode")
    return {multi_mode_data(m)->excitation, multi_mode_data(m)->listening};
  return {bowed_multi_mode_data(m)->excitation, bowed_multi_mode_data(m)->listening};
}

TEST(ModalObjects, PositionsMapToPoints) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
    const char* type;
    int excitation, listening;
  } cases[] = {
      {create_string, "44100 1024 1 220 10 0 11 0 1 s", "multi_mode", 0, 10},
      {create_bowed_string, "44100 1024 1 220 10 0 11 1 0 s", "bowed_multi_mode", 10, 0},
      {create_beam, "44100 1024 1.2 220 10 25 0 1.2 b", "multi_mode", 0, 24},
      {create_bowed_beam, "44100 1024 1 220 10 11 0.5 5 b", "bowed_multi_mode", 5, 10},
      {create_marimba, "44100 1024 1 220 10 11 0.2 0.2 m", "multi_mode", 1, 1},
      {create_bowed_marimba, "44100 1024 1 220 10 11 0 1 m", "bowed_multi_mode", 0, 10},
      // A membrane of 31 modes lies on a 6 x 6 grid.
      {create_membrane, "44100 1024 1.2 1 220 10 31 0 0 1.2 1 me", "multi_mode", 0, 35},
      // Length 1.2, width 1: (0.6, 0) is grid point (2, 0) of 5 x 5; the
      // bowed membrane numbers it the other way round.
      {create_membrane, "44100 1024 1.2 1 220 10 25 0.6 0 0 0.5 me", "multi_mode", 10, 2},
      {create_bowed_membrane, "44100 1024 1.2 1 220 10 25 0.6 0 0 0.5 me", "bowed_multi_mode", 2, 10},
      {create_plate, "44100 1024 1.2 1 220 10 25 0.6 0 0 0.5 pl", "multi_mode", 10, 2},
      {create_bowed_plate, "44100 1024 1.2 1 220 10 25 0.6 0 0 0.5 pl", "bowed_multi_mode", 10, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    t_module* m = c.create(c.line);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, c.type);
    EXPECT_EQ(m->n_inputs, 3);
    EXPECT_EQ(m->n_outputs, 1);
    const Points p = points_of(m);
    EXPECT_EQ(p.excitation, c.excitation);
    EXPECT_EQ(p.listening, c.listening);
    module_free_tree(m);
  }
}

TEST(ModalObjects, BadLinesGiveNull) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
  } cases[] = {
      {create_string, "44100 1024 1 0 10 0 11 0.2 0.2 s"},     // f = 0
      {create_string, "44100 1024 1 -5 10 0 11 0.2 0.2 s"},    // f < 0
      {create_string, "44100 1024 0 220 10 0 11 0.2 0.2 s"},   // L = 0
      {create_bowed_string, "44100 1024 1 220 10 0 0 0.2 0.2 s"},  // n = 0
      {create_beam, "44100 1024 -1 220 10 25 0.3 0.3 b"},      // L < 0
      {create_marimba, "44100 1024 1 220 10 -3 0.3 0.3 m"},    // n < 0
      {create_membrane, "44100 1024 1.2 0 220 10 25 0.3 0.25 0.3 0.25 me"},  // W = 0
      {create_plate, "44100 1024 0 1 220 10 25 0.3 0.25 0.3 0.25 pl"},       // L = 0
      {create_bowed_plate, "44100 1024 1.2 1 nan 10 25 0.3 0.25 0.3 0.25 pl"},
      {create_bowed_membrane, "44100 1024 1.2 1 220 10 25 0.3 0.25"},  // fields missing
      {create_string, "0 1024 1 220 10 0 11 0.2 0.2 s"},       // rate 0
      {create_string, ""},
      {create_string, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.create(c.line), nullptr) << (c.line ? c.line : "(null)");
}

// A mode count beyond the most a set is built for is refused with a message
// before anything is allocated: 2e9 modes asked 8 GB and 46341^2 overflowed
// the grid's size; 252 took seconds of matrix products. The most is made.
TEST(ModalObjects, ModeCountsBeyondTheMostAreRefused) {
  const struct {
    t_module* (*create)(const char*);
    const char* format;  // the line with %d for the mode count
    const char* type;
  } bodies[] = {
      {create_string, "44100 1024 1 220 10 0 %d 0.2 0.2 s", "string"},
      {create_bowed_string, "44100 1024 1 220 10 0 %d 0.2 0.2 s", "bowed_string"},
      {create_beam, "44100 1024 1.2 220 10 %d 0.3 0.3 b", "beam"},
      {create_bowed_marimba, "44100 1024 1 220 10 %d 0.3 0.3 m", "bowed_marimba"},
      {create_membrane, "44100 1024 1.2 1 220 10 %d 0.3 0.25 0.3 0.25 me", "membrane"},
      {create_bowed_plate, "44100 1024 1.2 1 220 10 %d 0.3 0.25 0.3 0.25 pl", "bowed_plate"},
  };
  for (const auto& b : bodies) {
    for (int modes : {kModeSetMostModes + 1, 40000, 2147483647}) {
      char line[128];
      std::snprintf(line, sizeof line, b.format, modes);
      module_diagnostic_clear();
      EXPECT_EQ(b.create(line), nullptr) << line;
      EXPECT_EQ(std::string(module_diagnostic_text()),
                std::string(b.type) + ": " + std::to_string(modes) + " modes asked, at most " +
                    std::to_string(kModeSetMostModes) + " are made\n");
    }
    char line[128];
    std::snprintf(line, sizeof line, b.format, kModeSetMostModes);
    t_module* m = b.create(line);
    EXPECT_NE(m, nullptr) << line;
    module_free_tree(m);
  }
}

// Every allocation of a creator may fail: the creator answers null and frees
// everything, the mode set once (ASan checks both), and the next creation
// works.
TEST(ModalObjects, FailedAllocationsGiveNullAndLeakNothing) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
  } cases[] = {
      {create_string, "44100 1024 1 220 10 0 5 0.2 0.2 s"},
      {create_bowed_membrane, "44100 1024 1.2 1 220 10 9 0.3 0.25 0.3 0.25 me"},
      {create_fork, "44100 1024 f"},
  };
  for (const auto& c : cases) {
    int k = 0;
    for (;; ++k) {
      modal_fail_allocations_after(k);
      t_module* m = c.create(c.line);
      modal_fail_allocations_after(-1);
      if (m) {
        module_free_tree(m);
        break;
      }
      ASSERT_LT(k, 500) << c.line;
    }
    EXPECT_GT(k, 5) << c.line;
  }
}

}  // namespace
