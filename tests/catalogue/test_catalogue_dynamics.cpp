// The equaliser and dynamics types in the catalogue ("Effects": compressor,
// kvf_compressor, kvf_st_compressor, kvf_equalizer, kvf_big_eq, kvf_limiter;
// extra row kvf_st_compressor), and a chain of them in a scripted graph.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/effects/compressor.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/kvf_big_eq.h"
#include "modules/effects/kvf_dynamics.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/test_messages.h"

namespace {

float eq_band2_gain(t_module* m) { return reinterpret_cast<t_kvf_big_eq*>(m)->band[1].gain.getValue(); }

class CatalogueDynamics : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }
};

void send(t_module* m, int id, float value, int kind = MSG_POSITION_INT) {
  t_message msg = test_message(kind, id, value);
  m->set_value(m, &msg);
}

}  // namespace

TEST_F(CatalogueDynamics, EntriesInTableOrder) {
  const std::vector<std::string> effects = catalogue_test::typeIds(repository.getCategory("Effects"));
  const char* order[] = {"reverb",        "compressor", "kvf_compressor", "kvf_st_compressor",
                         "kvf_equalizer", "kvf_big_eq", "kvf_limiter",    "panpot"};
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  for (size_t k = 1; k < std::size(order); ++k)
    EXPECT_EQ(at(order[k - 1]) + 1, at(order[k])) << order[k];
  const catalogue_test::EntryCase cases[] = {
      {"compressor", "Compressor", create_compressor, {1, 2, 3, 4, 5, 6, 7, 9},
       {"Input Signal", "Input Control Signal"}, {"Output Signal"}, ""},
      {"kvf_compressor", "Kvf Compressor", create_kvf_compressor, {}, {"Input Signal", "Input Control Signal"},
       {"Output Signal"}, ""},
      {"kvf_st_compressor", "Kvf Stereo Compressor", create_kvf_st_compressor, {},
       {"Input Left Signal", "Input Right Signal", "Input Left Control Signal", "Input Right Control Signal"},
       {"Output Left Signal", "Output Right Signal"}, ""},
      {"kvf_equalizer", "Kvf Equalizer", create_kvf_equalizer, {}, {"Input Signal"}, {"Output Signal"}, ""},
      {"kvf_big_eq", "Kvf Big EQ", create_kvf_big_eq, {}, {"Input Signal"}, {"Output Signal"}, ""},
      {"kvf_limiter", "Kvf Limiter", create_kvf_limiter, {}, {"Input Left Signal", "Input Right Signal"},
       {"Output Left Signal", "Output Right Signal"}, ""},
  };
  for (const auto& c : cases)
    catalogue_test::expectEntry(&repository, c);
  const struct {
    const char* id;
    const char* help;
  } helps[] = {
      {"kvf_compressor", "{{\\b Kvf Compressor} \\par C'est le nouveau compresseur\\par} "},
      {"kvf_st_compressor", "{{\\b Kvf Stereo Compressor} \\par C'est le nouveau compresseur stereo \\par} "},
      {"kvf_equalizer", "{{\\b Kvf Equalizer} \\par C'est le nouvel equalizer\\par} "},
      {"kvf_big_eq", "{{\\b Kvf Big EQ} \\par C'est le gros egaliseur 6 bandes plus 1 comb pour les courbes de "
                     "Baltiso\\par} "},
      {"kvf_limiter", "{{\\b Kvf Limiter} \\par C'est le nouveau limiter\\par} "},
  };
  for (const auto& h : helps)
    EXPECT_STREQ(repository.getModuleType(h.id)->getHelp(), h.help);
  const KVFModuleTypeUse* c = repository.getModuleType("compressor");
  EXPECT_STREQ(c->getMessage(2)->getText(), "Threshold");
  EXPECT_STREQ(c->getMessage(4)->getText(), "Switch the compressor in/out");
  EXPECT_STREQ(c->getMessage(7)->getText(), "Toggle the display between input and output level");
  EXPECT_EQ(std::string(c->getHelp()).rfind("{{\\b Compressor}", 0), 0u);

  // Row 68's registration was refused: the catalogue's entry stays.
  EXPECT_STREQ(repository.getModuleType("kvf_st_compressor")->getCategory()->getName(), "Effects");
}

// audio in -> kvf_big_eq -> kvf_st_compressor -> kvf_limiter -> audio out: a
// loud sine comes out finite and within +-1. Two engines keep their own
// memory 0; two big equalisers of one engine share it.
TEST_F(CatalogueDynamics, ChainThroughTheEngineAndMemoryPerEngine) {
  const std::string chain =
      "g.add('in', 'audio_in')\n"
      "g.add('eq', 'kvf_big_eq')\n"
      "g.add('eq2', 'kvf_big_eq')\n"
      "g.add('comp', 'kvf_st_compressor')\n"
      "g.add('lim', 'kvf_limiter')\n"
      "g.add('out', 'stereo_audio_out')\n"
      "g.connect('in', 1, 'eq', 1)\n"
      "g.connect('eq', 1, 'comp', 1)\n"
      "g.connect('eq', 1, 'comp', 2)\n"
      "g.connect('eq', 1, 'comp', 3)\n"
      "g.connect('eq', 1, 'comp', 4)\n"
      "g.connect('comp', 1, 'lim', 1)\n"
      "g.connect('comp', 2, 'lim', 2)\n"
      "g.connect('lim', 1, 'out', 1)\n"
      "g.connect('lim', 2, 'out', 2)\n";
  build(chain);
  ASSERT_NE(module("lim"), nullptr);
  EXPECT_STREQ(module("comp")->type_id, "kvf_st_compressor");
  t_module* eq = module("eq");
  send(eq, 130, 18.0f, MSG_VALUE);           // +18 dB into the compressor
  send(module("comp"), 12, 4.0f, MSG_VALUE);  // ratio 4
  send(module("comp"), 30, 20.0f, MSG_VALUE); // +20 dB after it
  double peak = 0.0, energy = 0.0;
  for (int block = 0; block < 43; ++block) {
    std::vector<float> l(1024), r(1024, 0.0f);
    for (int n = 0; n < 1024; ++n)
      l[n] = static_cast<float>(0.9 * std::sin(2.0 * M_PI * 330.0 * (block * 1024 + n) / 44100.0));
    float* inputs[2] = {l.data(), r.data()};
    left.assign(1024, 7.0f);
    right.assign(1024, 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, inputs, outputs, 1024, 2, 2, nullptr);
    for (int n = 0; n < 1024; ++n) {
      ASSERT_TRUE(std::isfinite(left[n]) && std::isfinite(right[n])) << block << " " << n;
      peak = std::max({peak, std::fabs(double(left[n])), std::fabs(double(right[n]))});
      if (block > 20)
        energy += double(left[n]) * left[n];
    }
  }
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(peak, 0.5);
  EXPECT_GT(energy, 100.0);

  // A second engine in the same process.
  VozOzevaInterface* other = new VozOzevaInterface(&repository);
  lua_State* other_lua = lua_state_new(nullptr);
  luaL_openlibs(other_lua);
  std::swap(engine, other);
  std::swap(L, other_lua);
  build("g.add('eq', 'kvf_big_eq')\n");
  t_module* far_eq = module("eq");
  std::swap(engine, other);
  std::swap(L, other_lua);
  ASSERT_NE(far_eq, nullptr);

  t_module* eq2 = module("eq2");
  send(eq2, 141, 1);                       // eq2 stores its own curve (band 2 at 0 dB)
  send(eq, 30, 5.0f, MSG_VALUE);
  send(eq, 141, 1);                        // then eq stores band 2 at 5 dB
  send(far_eq, 30, -7.0f, MSG_VALUE);
  send(far_eq, 141, 1);                    // the other engine stores -7 dB last
  send(eq2, 140, 1);
  EXPECT_EQ(eq_band2_gain(eq2), 5.0f);
  send(far_eq, 140, 1);
  EXPECT_EQ(eq_band2_gain(far_eq), -7.0f);

  other->shutdown();
  delete other;
  lua_state_close(other_lua);
}
