// One catalogue module "m" in a small scripted graph, for the tests of bad
// values: a 441 Hz sine (or constants) drives its inputs and its first one or
// two outputs go to the host outputs. State text reaches it the way a saved
// state does (the engine's state loading of the whole graph) and messages
// the way the GUI's do (the engine's parameter messages).
#pragma once

#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "tests/support/test_messages.h"

// One case of a family's table: m of the type on those inputs (see
// BadValueGraph::place), the bad values, then the good ones (both as
// BadValueGraph::apply takes them).
struct BadValueCase {
  const char* type;
  std::vector<std::string> inputs;
  const char* bad;
  const char* good;
  int ask = 0;             // a parameter read back after the bad values (0: none)
  double level = 0.0;  // the peak once the good values are back (0: not checked)
};

// A case as a test's name shows it.
inline void PrintTo(const BadValueCase& c, std::ostream* out) { *out << c.type << ": " << c.bad; }

class BadValueGraph : public CatalogueGraph {
protected:
  // The catalogue and the extra module types (string_machine, level_rms, ...).
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  // The case: from the good values, the bad ones change the saved state
  // (they reached the module), and the output is finite over the blocks with
  // them and over those after the good ones again.
  void check(const BadValueCase& c, int badBlocks = 200) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.bad);
    place(c.type, "", c.inputs);
    if (::testing::Test::HasFatalFailure())
      return;
    apply(c.good);
    process(256);
    const std::string before = saveRoot();
    apply(c.bad);
    EXPECT_NE(saveRoot(), before) << "the bad values changed nothing";
    EXPECT_TRUE(finite(badBlocks)) << "with the bad values";
    if (c.ask)
      get(c.ask);
    apply(c.good);
    EXPECT_TRUE(finite(40)) << "after the good ones";
    if (c.level > 0.0) {
      EXPECT_NEAR(peak(20), c.level, 0.05 * c.level);
    }
  }

  // m = <type> with the creation values; input i + 1 gets the sine when
  // inputs[i] is "sine", else a constant of that text ("" leaves it free).
  // m's outputs 1 and (when it has one) 2 go to the host's left and right.
  // Each call starts a fresh engine.
  void place(const std::string& type, const std::string& values, const std::vector<std::string>& inputs) {
    engine->shutdown();
    delete engine;
    engine = new VozOzevaInterface(&repository);
    std::string script = "g.add('m', '" + type + (values.empty() ? "')\n" : "', '" + values + "')\n");
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].empty())
        continue;
      const std::string name = "in" + std::to_string(i + 1);
      if (inputs[i] == "sine")
        script += "g.add('" + name + "', 'test_osc', '2 0.5')\n";
      else
        script += "g.add('" + name + "', 'constant', '" + inputs[i] + "')\n";
      script += "g.connect('" + name + "', 1, 'm', " + std::to_string(i + 1) + ")\n";
    }
    // The module's own outputs (some types register none in the catalogue
    // and take their ports from the line): learnt from a first graph.
    build(script);
    ASSERT_NE(module("m"), nullptr) << type << " " << values;
    const int outputs = module("m")->n_outputs;
    engine->shutdown();
    delete engine;
    engine = new VozOzevaInterface(&repository);
    if (outputs > 0) {
      script += "g.add('out', 'test_out')\n"
                "g.connect('m', 1, 'out', 1)\n";
      script += outputs > 1 ? "g.connect('m', 2, 'out', 2)\n" : "g.connect('m', 1, 'out', 2)\n";
    }
    build(script);
    ASSERT_NE(module("m"), nullptr);
  }

  // Bad or good values as a table gives them: items separated by ';', each
  // a message "@kind id value" or a state line "key value" (the state lines
  // load together, after the messages).
  void apply(const std::string& items) {
    std::string body;
    size_t from = 0;
    while (from <= items.size()) {
      size_t end = items.find(';', from);
      if (end == std::string::npos)
        end = items.size();
      const std::string item = items.substr(from, end - from);
      from = end + 1;
      if (item.empty())
        continue;
      if (item[0] == '@') {
        int kind = 0, id = 0;
        char value[64] = "";
        ASSERT_EQ(std::sscanf(item.c_str() + 1, "%d %d %63s", &kind, &id, value), 3) << item;
        send(kind, id, std::strtod(value, nullptr));
      } else {
        body += item + "\n";
      }
    }
    if (!body.empty())
      loadKeys(body);
  }

  // The graph's saved state with body lines added at the end of m's block,
  // loaded back through the engine.
  void loadKeys(const std::string& body) {
    std::string state = saveRoot();
    const std::string header = std::string(module("m")->type_id) + " m version ";
    const size_t at = state.find(header);
    ASSERT_NE(at, std::string::npos) << state;
    const size_t lineStart = state.rfind('\n', at) + 1;
    const std::string indent = state.substr(lineStart, at - lineStart);
    const size_t close = state.find("\n" + indent + "}\n", at);
    ASSERT_NE(close, std::string::npos) << state;
    state.insert(close + 1, body);
    ASSERT_EQ(engine->control(DSP_LOAD_STATE, const_cast<char*>(state.c_str()), nullptr), 0);
  }

  // A parameter message to m; kind 1 takes the value as an int.
  int send(int kind, int id, double value) {
    t_message message{};
    message.kind = kind;
    message.id = id;
    if (kind == MSG_POSITION_INT)
      message.value.i = value >= 2147483647.0 ? 2147483647 : (value <= -2147483648.0 ? (-2147483647 - 1)
                                                                                      : static_cast<int>(value));
    else
      message.value.f = static_cast<float>(value);
    message.slot = module("m")->slot_number;
    return engine->control(DSP_SET_PARAMETER, &message, nullptr);
  }

  // The engine's answer for m's parameter id.
  int get(int id) {
    t_message answer{};
    answer.kind = MSG_POSITION_INT;
    answer.id = id;
    answer.slot = module("m")->slot_number;
    engine->control(DSP_GET_PARAMETER, &answer, nullptr);
    return answer.kind == MSG_POSITION_INT ? answer.value.i : parameter_trunc_int(answer.value.f);
  }

  // blocks of 256 frames; true when every sample of both outputs was finite.
  bool finite(int blocks) {
    bool all = true;
    for (int b = 0; b < blocks; ++b) {
      process(256);
      for (size_t i = 0; i < left.size(); ++i)
        all = all && std::isfinite(left[i]) && std::isfinite(right[i]);
    }
    return all;
  }

  // The largest magnitude of both outputs over blocks of 256 frames (not a
  // number when one was).
  double peak(int blocks) {
    double most = 0.0;
    for (int b = 0; b < blocks; ++b) {
      process(256);
      for (size_t i = 0; i < left.size(); ++i)
        for (float v : {left[i], right[i]})
          most = std::isnan(v) || std::isnan(most) ? NAN : std::fmax(most, std::fabs(v));
    }
    return most;
  }
};
