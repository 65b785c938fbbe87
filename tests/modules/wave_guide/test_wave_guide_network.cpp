// The element network: line sizes, the analytic impulse response of one
// closed tube, the open end against the bilinear transform of its analog
// reflection, junction scattering and the tone-hole junctions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modules/wave_guide/resonator_elements.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

// A network on the stack whose elements are freed at the end of the test.
struct Network {
  explicit Network(float rate) {
    std::memset(&n, 0, sizeof n);
    n.sample_rate = rate;
  }
  ~Network() { resonator_free_elements(&n); }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;
  t_wg_network n;
};

// Length of a tube whose line delays each direction by k samples.
float length_for_delay(int k, float rate) { return (k + 0.5f) * 343.54f / rate; }

TEST(WaveGuideLines, CellCountsFollowTheTravelTime) {
  struct Case {
    float length, rate;
    int cells;
  } cases[] = {
      {0.001f, 44100.0f, 2},                       // under one sample of travel
      {343.54f / 44100.0f * 0.99f, 44100.0f, 2},
      {1.0f, 44100.0f, 2 * (128 + 1)},             // 1 / 0.0077900 = 128.37
      {0.59f, 44100.0f, 2 * (75 + 1)},             // 75.74
      {2.45f, 48000.0f, 2 * (342 + 1)},            // 342.3
  };
  for (const Case& c : cases)
    EXPECT_EQ(wg_cylinder_cell_count(c.length, c.rate), c.cells) << c.length << " m at " << c.rate;
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")})
    EXPECT_EQ(wg_cylinder_cell_count(bad, 44100.0f), 0) << bad;
  EXPECT_EQ(wg_cylinder_cell_count(1.0f, 0.0f), 0);
  EXPECT_EQ(wg_cylinder_cell_count(1e9f, 44100.0f), 0) << "a line too long to allocate";
}

TEST(WaveGuideLines, ShortCylinderExchangesWithinOneSampleAndShortChimneyTakesOne) {
  Network net(44100.0f);
  ASSERT_TRUE(wg_alloc_tables(&net.n, 2, 0, 0, 0, 0));
  ASSERT_TRUE(wg_make_cylinder(&net.n, 0, "short", 0.01f, 0.001f));
  ASSERT_TRUE(wg_make_chimney(&net.n, 1, "hole", 0.003f, 0.001f));
  const t_chained_list_float* line = net.n.cylinders[0].line;
  ASSERT_EQ(line->count, 2);
  EXPECT_EQ(line->first, line->right_read) << "the left end writes where the right end reads";
  EXPECT_EQ(line->left_read, &line->first[1]);
  EXPECT_EQ(line->right_write, line->left_read);
  EXPECT_EQ(net.n.cylinders[1].open_line->count, 4);
  EXPECT_EQ(net.n.cylinders[1].closed_line->count, 4);
}

// One cylinder: pressure input at the left end, closed right end, output of
// the wave leaving the right end; elements stepped in the network's order.
std::vector<float> closed_tube_impulse(int k, float damping, int samples) {
  const float rate = 44100.0f;
  Network net(rate);
  EXPECT_TRUE(wg_alloc_tables(&net.n, 1, 0, 1, 1, 1));
  EXPECT_TRUE(wg_make_cylinder(&net.n, 0, "init1", 0.01f, length_for_delay(k, rate)));
  EXPECT_EQ(net.n.cylinders[0].line->count / 2 - 1, k);
  EXPECT_TRUE(wg_make_termination(&net.n, 0, "init1", WG_TERMINATION_CLOSED, WG_END_RIGHT));
  EXPECT_TRUE(wg_make_input(&net.n, 0, "init1", WG_INPUT_PRESSURE, WG_END_LEFT));
  EXPECT_TRUE(wg_make_output(&net.n, 0, "init1", WG_END_RIGHT, false));
  std::vector<float> y;
  for (int i = 0; i < samples; ++i) {
    net.n.cylinders[0].step(&net.n.cylinders[0], damping);
    net.n.inputs[0].step(&net.n.inputs[0], i == 0 ? 1.0f : 0.0f);
    net.n.terminations[0].step(&net.n.terminations[0]);
    y.push_back(net.n.outputs[0].step(&net.n.outputs[0]));
  }
  return y;
}

TEST(WaveGuideNetwork, ClosedTubeAnswersAnImpulseWithItsReflections) {
  for (int k : {1, 7, 40}) {
    for (float d : {0.5f, 0.9f}) {
      const std::vector<float> y = closed_tube_impulse(k, d, 7 * k);
      for (int i = 0; i < static_cast<int>(y.size()); ++i) {
        double expect = 0.0;
        if (i == k) expect = 0.99;
        if (i == 3 * k) expect = -0.9801 * d;
        if (i == 5 * k) expect = 0.99 * 0.99 * 0.99 * d * d;
        EXPECT_NEAR(y[i], expect, 1e-6) << "k " << k << " d " << d << " sample " << i;
      }
    }
  }
}

TEST(WaveGuideNetwork, OpenEndIsTheBilinearTransformOfItsReflection) {
  struct Case {
    float radius, rate;
  } cases[] = {{0.0063f, 44100.0f}, {0.01f, 44100.0f}, {0.024f, 48000.0f}, {0.5f, 22050.0f}, {0.003f, 96000.0f}};
  std::string script = "import numpy as np\nfrom scipy.signal import bilinear\n";
  for (const Case& c : cases) {
    float a, b;
    wg_open_end_coefficients(c.radius, c.rate, &a, &b);
    EXPECT_NEAR(2.0 * a / (1.0 + b), -1.0, 1e-6) << "DC gain at r " << c.radius;
    script += "w0 = 343.54 / " + modal_test::py(c.radius) + "\n";
    script += "bz, az = bilinear([-w0], [1, w0], fs=" + modal_test::py(c.rate) + ")\n";
    script += "print(bz[0], bz[1], az[1])\n";
  }
  const std::vector<double> oracle = modal_test::python_numbers(script);
  ASSERT_EQ(oracle.size(), 3 * (sizeof cases / sizeof cases[0])) << "scipy is needed";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    float a, b;
    wg_open_end_coefficients(cases[i].radius, cases[i].rate, &a, &b);
    EXPECT_NEAR(a, oracle[3 * i], 1e-6) << i;
    EXPECT_NEAR(a, oracle[3 * i + 1], 1e-6) << i;
    EXPECT_NEAR(b, oracle[3 * i + 2], 1e-6) << i;
  }
}

TEST(WaveGuideNetwork, TwoPortBetweenEqualRadiiIsTransparentAndReflectsBetweenUnequal) {
  for (float r2 : {0.01f, 0.02f}) {
    Network net(44100.0f);
    ASSERT_TRUE(wg_alloc_tables(&net.n, 2, 1, 0, 0, 0));
    ASSERT_TRUE(wg_make_cylinder(&net.n, 0, "a", 0.01f, 0.1f));
    ASSERT_TRUE(wg_make_cylinder(&net.n, 1, "b", r2, 0.1f));
    const char* names[2] = {"a", "b"};
    const int orientation[2] = {0, 1};
    ASSERT_TRUE(wg_make_node(&net.n, 0, 2, names, orientation, 1, 1));
    t_wg_node* node = &net.n.nodes[0];
    node->link(&net.n, node);
    ASSERT_EQ(node->kind, WG_NODE_TWO_PORT);
    const double s1 = 0.01 * 0.01, s2 = double(r2) * r2;
    EXPECT_NEAR(node->k, (s1 - s2) / (s1 + s2), 1e-6);
    node->cursors[WG_LEFT_READ]->value = 0.25f;
    node->cursors[WG_RIGHT_READ]->value = -0.5f;
    t_cell_float* left_out = node->cursors[WG_LEFT_WRITE];
    t_cell_float* right_out = node->cursors[WG_RIGHT_WRITE];
    node->step(node);
    const float m = (0.25f + 0.5f) * node->k;
    EXPECT_FLOAT_EQ(left_out->value, -0.5f + m);
    EXPECT_FLOAT_EQ(right_out->value, 0.25f + m);
    if (r2 == 0.01f) {
      EXPECT_EQ(node->k, 0.0f);
      EXPECT_EQ(left_out->value, -0.5f);
      EXPECT_EQ(right_out->value, 0.25f);
    }
  }
}

TEST(WaveGuideNetwork, JunctionWithoutBranchesDoesNothing) {
  Network net(44100.0f);
  ASSERT_TRUE(wg_alloc_tables(&net.n, 0, 1, 0, 0, 0));
  ASSERT_TRUE(wg_make_node(&net.n, 0, 0, nullptr, nullptr, 0, 0));
  t_wg_node* node = &net.n.nodes[0];
  node->link(&net.n, node);
  EXPECT_EQ(node->admittance_sum, 0.0f);
  EXPECT_TRUE(std::isinf(node->inverse_sum) && node->inverse_sum > 0);
  EXPECT_EQ(node->step, node_step_n_port);
  node->step(node);
}

TEST(WaveGuideNetwork, ThreeBranchJunctionWeightsSumToTwo) {
  Network net(44100.0f);
  ASSERT_TRUE(wg_alloc_tables(&net.n, 3, 1, 0, 0, 0));
  const float radii[3] = {0.01f, 0.02f, 0.005f};
  const char* names[3] = {"init1", "init2", "init3"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wg_make_cylinder(&net.n, i, names[i], radii[i], 0.3f));
  const int orientation[3] = {0, 1, 1};
  ASSERT_TRUE(wg_make_node(&net.n, 0, 3, names, orientation, 1, 2));
  t_wg_node* node = &net.n.nodes[0];
  node->link(&net.n, node);
  EXPECT_EQ(node->kind, WG_NODE_N_PORT);
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    sum += node->branches[i].weight;
    EXPECT_NEAR(node->branches[i].weight, 2.0 * radii[i] * radii[i] / (1e-4 + 4e-4 + 0.25e-4), 1e-5);
  }
  EXPECT_NEAR(sum, 2.0, 1e-6);
  EXPECT_EQ(net.n.cylinders[0].right_junction, node);
  EXPECT_EQ(net.n.cylinders[1].left_junction, node);
}

// tube_a - chimney - tube_b, with an input on the junction's left end.
struct HoleNetwork : Network {
  HoleNetwork() : Network(44100.0f) {
    EXPECT_TRUE(wg_alloc_tables(&n, 3, 1, 1, 1, 0));
    EXPECT_TRUE(wg_make_cylinder(&n, 0, "tube_a", 0.008f, 0.05f));
    EXPECT_TRUE(wg_make_cylinder(&n, 1, "tube_b", 0.008f, 0.05f));
    EXPECT_TRUE(wg_make_chimney(&n, 2, "hole", 0.003f, 0.008f));
    const char* names[3] = {"tube_a", "hole", "tube_b"};
    const int orientation[3] = {0, 1, 1};
    EXPECT_TRUE(wg_make_node(&n, 0, 3, names, orientation, 1, 2));
    n.nodes[0].link(&n, &n.nodes[0]);
    EXPECT_TRUE(wg_make_termination(&n, 0, "tube_b", WG_TERMINATION_OPEN, WG_END_RIGHT));
    EXPECT_TRUE(wg_make_input(&n, 0, "tube_a", WG_INPUT_PRESSURE, WG_END_RIGHT));
  }
  // The right end of tube_b after `samples` with a wave fed into tube_a's
  // left end and x given to the input on the junction.
  std::vector<float> run(float x, int samples) {
    std::vector<float> y;
    t_cell_float* feed = n.cylinders[0].line->first;
    for (int i = 0; i < samples; ++i) {
      feed->value = i == 0 ? 1.0f : 0.0f;
      feed = feed->previous;
      n.inputs[0].step(&n.inputs[0], x);
      n.nodes[0].step(&n.nodes[0]);
      n.terminations[0].step(&n.terminations[0]);
      y.push_back(n.terminations[0].previous_output);
    }
    return y;
  }
};

TEST(WaveGuideNetwork, ChimneyJunctionIsOpenAfterLinkingAndIgnoresAnInput) {
  HoleNetwork a;
  const t_wg_node* node = &a.n.nodes[0];
  EXPECT_EQ(node->kind, WG_NODE_CHIMNEY);
  EXPECT_STREQ(node->name, "hole");
  EXPECT_EQ(node->open_gain, 1.0f);
  EXPECT_EQ(node->closed_gain, 0.0f);
  EXPECT_EQ(node->w_closed, 0.0f);
  EXPECT_EQ(node->open_area, node->chimney_area);
  EXPECT_NEAR(node->w_left + node->w_right + node->w_open + node->w_closed, 2.0f, 1e-6f);
  EXPECT_EQ(node->step, node_step_three_port) << "the input did not take the junction over";
  EXPECT_EQ(a.n.inputs[0].step, input_store_at_junction);

  HoleNetwork b;
  const std::vector<float> quiet = a.run(0.0f, 200);
  const std::vector<float> driven = b.run(1.0f, 200);
  EXPECT_EQ(quiet, driven);
  double energy = 0.0;
  for (float v : quiet) energy += std::fabs(v);
  EXPECT_GT(energy, 0.1) << "the fed wave reaches the far end";
}

}  // namespace
