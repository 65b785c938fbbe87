/*
 * Checks that module state survives the trip through its text form, byte for byte where it is
 * written and value by value where it is read. A test typically builds a StateGraph, adjusts its
 * modules or the text, reads, and then looks at parameter values, at the written text or at the
 * calls recorded by the module slots. Scrambling before a read matters, because values that
 * already agree with the text would prove nothing. The call records live outside the graph, so
 * tests that read several times through one graph clear them between readings. The last tests
 * drive the token, block-skipping and number helpers directly on small streams.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "modular/module_names.h"
#include "modular/state_text.h"
#include "test_state_text_support.h"

namespace {

// A locale that writes 1234.5 as "1.234,5": any number that goes through it
// shows up in the text.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 means groups of three digits, repeated to the left, hence "1.234"
  // for 1234.
  std::string do_grouping() const override { return "\3"; }
};

// Swaps the process-wide locale for the lifetime of one object. A stream picks up the global
// locale when it is constructed, so streams built earlier keep their old formatting.
class GlobalCommaLocale {
public:
  // std::locale::global hands back the locale it replaces, which the destructor reinstalls. The
  // new locale owns the facet by reference count, so the bare new needs no delete.
  GlobalCommaLocale()
      : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaPunct))) {}
  ~GlobalCommaLocale() { std::locale::global(previous_); }

private:
  std::locale previous_;
};

// The identifier uses underscores where a UUID has hyphens, plus one in front, 37 characters in
// total. The plain name follows with no separator, as in "..._70867728950eosc1".
const char* const kUid1 = "_0f8fad5b_d9cb_469f_a165_70867728950e";
const char* const kUid2 = "_7c9e6679_7425_40de_944b_e07fc1f90ae7";

TEST(StateText, WritesTheGraphByteForByte) {
  StateGraph g;
  EXPECT_EQ(g.write(), state_graph_text());

  // The same in a process whose locale groups digits and writes decimal commas.
  GlobalCommaLocale comma;
  // Has to be constructed after the comma locale is installed, or it would still print 1234.5 the
  // classic way.
  std::ostringstream probe;
  probe << 1234.5;
  // Proves that the locale really is active; without this, the comparison below could pass for the
  // wrong reason.
  ASSERT_EQ(probe.str(), "1.234,5");
  EXPECT_EQ(g.write(), state_graph_text());
}

TEST(StateText, WriteReadWriteGivesTheSameBytes) {
  for (bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "comma locale" : "classic locale");
    // Held by pointer so that it can stay empty in the first pass. Being declared before the
    // graph, it outlives it and restores the previous locale at the end of the pass.
    std::unique_ptr<GlobalCommaLocale> locale;
    if (comma)
      locale = std::make_unique<GlobalCommaLocale>();
    StateGraph g;
    const std::string first = g.write();
    g.scramble();
    EXPECT_EQ(g.read(first), 0);
    EXPECT_TRUE(g.holdsTextValues());
    EXPECT_EQ(g.hidden->value, 7.0f);
    EXPECT_EQ(g.write(), first);
    // Each block came with mode 1 changes, one per line.
    int from_text = 0;
    for (const SlotCall& call : changed_calls())
      from_text += call.mode == PARAM_CHANGED_FROM_TEXT;
    EXPECT_EQ(from_text, 4);
  }
}

TEST(StateText, ReadsTextsWithCarriageReturns) {
  std::string text;
  // Carriage returns count as white space between words, so a text with "\r\n" line ends must give
  // the same values.
  for (const char* c = state_graph_text(); *c; ++c)
    text += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
  StateGraph g;
  g.scramble();
  EXPECT_EQ(g.read(text), 0);
  EXPECT_TRUE(g.holdsTextValues());
}

TEST(StateText, WriterLeavesOutUnsavedModulesAndOuterSiblings) {
  StateGraph g;
  // An unsaved module with a saveable child: neither is written.
  t_module* box = create_container("0 0 box");
  t_module* inside = make_recorded("inside", "osc");
  inside->save_flag = 1;
  add_child(box, inside);
  add_child(g.root, box);
  // A saveable next sibling of the root is not written at the outermost level.
  t_module* next = create_container_from_line("44100 1024 0 0 main_synth other");
  next->save_flag = 1;
  g.root->next_sibling = next;
  EXPECT_EQ(g.write(), state_graph_text());

  // Below the outermost level, siblings are written, one level deeper.
  box->save_flag = 1;
  box->type_id = strdup("box");
  std::ostringstream out;
  // The indent argument goes in front of the header and braces, and children get two more spaces:
  // "  " for box becomes four spaces for inside.
  state_write_tree(box, out, "  ");
  EXPECT_EQ(out.str(), "  box box version 1\n"
                       "  {\n"
                       "    osc inside version 1\n"
                       "    {\n"
                       "    }\n"
                       "  }\n");
}

TEST(StateText, NestedContainersLoadByName) {
  StateGraph g;
  t_module* voice = create_container_from_line("44100 1024 0 0 container voice");
  voice->save_flag = 1;
  t_module* env = make_recorded("env", "adsr");
  env->save_flag = 1;
  DirectParameter* attack = g.pool.direct(1, "attack", 0.25f, 0, 10);
  module_register_parameter(env, attack, 0);
  add_child(voice, env);
  add_child(g.root, voice);

  const std::string text = g.write();
  // Parameter lines sit three columns inside their braces: the adsr braces have four spaces before
  // them and attack has seven. The voice block comes last because voice was the last child added
  // to the root.
  EXPECT_NE(text.find("  container voice version 1\n"
                      "  {\n"
                      "    adsr env version 1\n"
                      "    {\n"
                      "       attack 0.25\n"
                      "    }\n"
                      "  }\n"
                      "}\n"),
            std::string::npos);
  // Changed by hand, since attack is added by this test and starts at the very value the text
  // holds. Reading 0.25 again then shows that the nested block was reached.
  attack->value = 9;
  g.scramble();
  EXPECT_EQ(g.read(text), 0);
  EXPECT_EQ(attack->value, 0.25f);
  EXPECT_TRUE(g.holdsTextValues());
  // The root looked up by its name reads the same.
  g.scramble();
  EXPECT_EQ(g.read(text, true), 0);
  EXPECT_TRUE(g.holdsTextValues());
}

TEST(StateText, IdentifierPrefixedNames) {
  const std::string prefixed1 = std::string(kUid1) + "osc1";
  const std::string prefixed2 = std::string(kUid2) + "osc1";
  // Guards the cases below: if the constant were not recognised as a prefix, they would compare
  // ordinary names.
  ASSERT_TRUE(module_name_has_uid_prefix(prefixed1.c_str()));

  struct Case {
    const char* what;
    std::string module_name;
    std::string block_name;
  };
  // A shared identifier is enough even when the plain names differ. Otherwise the plain names
  // decide, whether one side lacks an identifier or the two identifiers differ.
  const Case cases[] = {
      {"plain block, prefixed module", prefixed1, "osc1"},
      {"prefixed block, plain module", "osc1", prefixed1},
      {"same identifier, other plain name", prefixed1, std::string(kUid1) + "renamed"},
      {"other identifier, same plain name", prefixed1, prefixed2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateGraph g;
    // The name is a malloc'd string held by the module, so the old one is freed and the new one
    // made with strdup. A pointer into the std::string would dangle once the case is gone.
    std::free(g.osc->name);
    g.osc->name = strdup(c.module_name.c_str());
    std::string text = "main_synth ls version 1\n{\n  osc " + c.block_name +
                       " version 2\n  {\n     gain 0.75\n  }\n}\n";
    EXPECT_EQ(g.read(text), 0);
    EXPECT_EQ(g.gain->value, 0.75f);
  }

  // An identifier match wins over a later module whose plain name matches.
  StateGraph g;
  std::free(g.osc->name);
  g.osc->name = strdup(prefixed1.c_str());
  std::free(g.flt->name);
  g.flt->name = strdup(prefixed2.c_str());
  std::string text = "main_synth ls version 1\n{\n  filter " + prefixed2 +
                     " version 1234\n  {\n     cutoff 55\n  }\n}\n";
  // By the last case above, osc would accept this block through its plain name osc1. Cutoff
  // reaches 55 only if flt's matching identifier is preferred.
  EXPECT_EQ(g.read(text), 0);
  EXPECT_EQ(g.cutoff->value, 55.0f);
  EXPECT_EQ(g.gain->value, 0.5f);
}

TEST(StateText, VersionOfEachBlock) {
  StateGraph g;
  g.osc->version = 5;
  std::free(g.flt->type_id);
  // Both modules now share a type id and a version, so the expected differences come from the
  // headers alone.
  g.flt->type_id = strdup("osc");
  g.flt->version = 5;
  struct Case {
    const char* what;
    const char* first_header;
    const char* second_header;
    int first_version;
    int second_version;
  };
  // The header's number is used when the type id agrees and the number is not above the module's
  // own version, 5 here. So "osc osc1 version 3" loads as 3, while "vco osc1 version 3" and "osc
  // osc1 version 9" both load as 5.
  const Case cases[] = {
      {"a header without version keeps the one before", "osc osc1 version 3", "osc flt", 3, 3},
      {"the first block without version reads version 1", "osc osc1", "osc flt version 4", 1, 4},
      {"another type id reads the module's own", "vco osc1 version 3", "lfo flt version 2", 5, 5},
      {"a newer version reads the module's own", "osc osc1 version 9", "osc flt version 5", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One graph serves the whole table, so calls left from the previous case would upset the count
    // of two.
    clear_slot_calls();
    std::string text = std::string("main_synth ls version 1\n{\n  ") + c.first_header +
                       "\n  {\n  }\n  " + c.second_header + "\n  {\n  }\n}\n";
    EXPECT_EQ(g.read(text), 0);
    ASSERT_EQ(load_calls().size(), 2u);
    EXPECT_EQ(load_calls()[0].module, g.osc);
    // For a load call, mode carries the version the module was loaded with.
    EXPECT_EQ(load_calls()[0].mode, c.first_version);
    EXPECT_EQ(load_calls()[1].module, g.flt);
    EXPECT_EQ(load_calls()[1].mode, c.second_version);
  }

  // The rule on its own.
  module_set_load_version(g.osc, "osc", 4);
  EXPECT_EQ(g.osc->state_version, 4);
  // With a null type id there is nothing to match, so the module's own version 5 applies instead
  // of 4.
  module_set_load_version(g.osc, nullptr, 4);
  EXPECT_EQ(g.osc->state_version, 5);
}

TEST(StateText, KeepStateAndTheLoadFilter) {
  StateGraph g;
  // A whole block of a kept module, and one kept parameter of another.
  g.osc->keep_state = 1;
  module_find_parameter_node(g.flt, 2)->flags = PARAM_KEEP_ON_LOAD;
  const std::string text = state_graph_text();

  g.scramble();
  EXPECT_EQ(g.read(text), 0);
  // 0.125 and the pitch of 1 are the scrambled values, left alone because the whole osc block was
  // held back.
  EXPECT_EQ(g.gain->value, 0.125f);
  EXPECT_EQ(g.pitch->value, 1.0f);
  EXPECT_EQ(g.cutoff->value, 1000.0f);
  EXPECT_EQ(g.q->value, 3.0f);

  // A full reload clears the filters first.
  g.osc->load_filter = 0;
  g.flt->load_filter = 0;
  EXPECT_EQ(g.read(text), 0);
  EXPECT_TRUE(g.holdsTextValues());
}

TEST(StateText, VoiceCopiesReReadTheBlock) {
  StateGraph g;
  t_module* voices[4];
  DirectParameter* gains[4];
  for (int v = 0; v < 4; ++v) {
    voices[v] = make_recorded("osc1", "osc");
    voices[v]->version = 2;
    // Starts at 0, so the 0.5 expected later can only come from the voice's own reading of the
    // block.
    gains[v] = g.pool.direct(1, "gain", 0, 0, 1);
    module_register_parameter(voices[v], gains[v], 0);
    add_child(g.root, voices[v]); // voice copies are unsaved modules of the root
    enslave(g.osc, voices[v]);
  }
  g.scramble();
  clear_slot_calls();
  EXPECT_EQ(g.read(state_graph_text()), 0);

  // Six loads: osc itself, its four voices, then flt.
  ASSERT_EQ(load_calls().size(), 6u);
  EXPECT_EQ(load_calls()[0].module, g.osc);
  // For k = 1 this expects voices[3], for k = 4 voices[0].
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(load_calls()[k].module, voices[4 - k]); // newest copy first
    EXPECT_EQ(load_calls()[k].mode, 2);
  }
  for (DirectParameter* gain : gains)
    EXPECT_EQ(gain->value, 0.5f);
  // The block after the polyphonic one is read where the last voice left off.
  EXPECT_EQ(load_calls()[5].module, g.flt);
  EXPECT_TRUE(g.holdsTextValues());
}

TEST(StateText, DefaultBlockLines) {
  StateGraph g;
  module_find_parameter_node(g.osc, 2)->flags = PARAM_NO_LOAD;
  const char* text = "main_synth ls version 1\n{\n"
                     "  osc osc1 version 2\n  {\n"
                     "     pitch 880\n"    // no-load: consumed without effect
                     "     unknown 1 \n"   // names no parameter
                     "     gain not_a_number\n"
                     "  }\n"
                     "  filter flt version 1234\n  {\n"
                     "cutoff\t\t123 q 4\n" // any white space separates the words
                     "  }\n}\n";
  // None of the odd lines counts as a failure; the read still answers 0.
  EXPECT_EQ(g.read(text), 0);
  EXPECT_EQ(g.pitch->value, 440.0f);
  // An unreadable value stores 0 instead of leaving the starting 0.5.
  EXPECT_EQ(g.gain->value, 0.0f);
  EXPECT_EQ(g.cutoff->value, 123.0f);
  EXPECT_EQ(g.q->value, 4.0f);
}

TEST(StateText, EmptyValueTextsKeepTheFollowingLines) {
  // A text parameter holding an empty text and an array parameter write
  // nothing after their names; the lines after them must survive a reload.
  StateGraph g;
  StringParameter* label = g.pool.text(4, "label", "");
  // An array parameter is built by hand and then handed to the pool, which takes over ownership.
  auto table = std::make_unique<ArrayParameter<float>>();
  table->id = 5;
  table->name = "table";
  module_register_parameter(g.flt, label, 0);
  module_register_parameter(g.flt, g.pool.adopt(std::move(table)), 0);
  // The blank and the line end would split this value, so it is written as hex bytes: "two"
  // becomes 74776F and the final newline 0A.
  StringParameter* words = g.pool.text(6, "words", "two words\n");
  module_register_parameter(g.flt, words, 0);
  module_register_parameter(g.flt, g.pool.direct(7, "after", 9), 0);

  const std::string text = g.write();
  EXPECT_NE(text.find("     label \n     table \n     words 74776F20776F7264730A\n"
                      "     after 9\n"),
            std::string::npos);
  label->text = "x";
  words->text = "changed";
  reinterpret_cast<DirectParameter*>(*module_find_parameter(g.flt, 7))->value = 1;
  EXPECT_EQ(g.read(text), 0);
  // A reader that simply took the next word would pair label with "table" and then carry on
  // correctly with words and after. This check is the one that exposes it.
  EXPECT_EQ(label->text, "");
  EXPECT_EQ(words->text, "two words\n");
  EXPECT_EQ(reinterpret_cast<DirectParameter*>(*module_find_parameter(g.flt, 7))->value, 9.0f);
  EXPECT_EQ(g.write(), text);
}

TEST(StateText, SkippedBlocksTakeTheirNestedBlocksAlong) {
  StateGraph g;
  // With its save flag off, meter has its block skipped although the name matches, so level stays
  // at 3 instead of becoming 9.
  g.meter->save_flag = 0;
  const char* text = "main_synth ls version 1\n{\n"
                     "  gone gone version 1\n  {\n     x 1\n"
                     "    inner deeper version 1\n    {\n       y {2}\n    }\n  }\n"
                     "  meter meter version 1\n  {\n     level 9\n  }\n"
                     "  osc osc1 version 2\n  {\n     gain 0.25\n  }\n"
                     "}\n";
  g.scramble();
  EXPECT_EQ(g.read(text), 0);
  EXPECT_EQ(g.gain->value, 0.25f);
  EXPECT_EQ(reinterpret_cast<DirectParameter*>(*module_find_parameter(g.meter, 1))->value, 3.0f);
  ASSERT_EQ(load_calls().size(), 1u);

  // Skipping starts as if the opening brace had already been read. The depth goes from 1 to 2 at
  // "{", back to 1, and reaches 0 at the second "}", leaving "c".
  std::istringstream in("a { b } } c\n}tail");
  EXPECT_TRUE(state_skip_block(in));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "c"); // the blank after the closing brace went with it
  // Here the single "}" only closes the inner brace, so the text ends at depth 1 and the skip
  // reports failure.
  std::istringstream open("a { b }");
  EXPECT_FALSE(state_skip_block(open));
}

TEST(StateText, NextToken) {
  std::istringstream in("  \n\t}x  ");
  // True means the block is over and its brace consumed; false means a word follows, whose first
  // character is left in the stream.
  EXPECT_TRUE(state_next_token(in));
  EXPECT_FALSE(state_next_token(in));
  EXPECT_EQ(in.get(), 'x');
  // The end of the text ends every key-value loop.
  EXPECT_TRUE(state_next_token(in));
  EXPECT_TRUE(state_next_token(in));
}

TEST(StateText, SaveableModulesReportTheirParametersAfterALoad) {
  StateGraph g;
  RecordingGuiWriter writer;
  StringParameter* label = g.pool.text(4, "label", "shown");
  module_register_parameter(g.osc, label, PARAM_REPORT_TEXT);
  g.osc->gui_writer = &writer;
  g.flt->gui_writer = &writer;
  g.flt->save_flag = 1;
  g.meter->gui_writer = &writer; // unsaved: no block, no reports
  g.root->gui_writer = &writer;  // a container reports nothing of its own

  EXPECT_EQ(g.read(state_graph_text()), 0);
  ASSERT_EQ(writer.reports.size(), 6u);
  // One letter for each report: "v" for a value, "s" for a text. Osc gives ids 1 to 4, with label
  // last as text, then flt gives 1 and 2. Label is reported although this test added it after the
  // text was fixed.
  const char* expected_calls = "vvvsvv";
  const int expected_ids[] = {1, 2, 3, 4, 1, 2};
  for (size_t k = 0; k < writer.reports.size(); ++k) {
    EXPECT_EQ(writer.reports[k].call, expected_calls[k]);
    EXPECT_EQ(writer.reports[k].id, expected_ids[k]);
    EXPECT_EQ(writer.reports[k].module, k < 4 ? g.osc : g.flt);
  }
  EXPECT_EQ(writer.reports[3].text, "shown");
}

TEST(StateText, IdValueBlocks) {
  // A record with an id-to-value table, built the way its creator builds it.
  void* memory = std::calloc(1, sizeof(t_id_value_module));
  // Placement new constructs the values table inside the calloc'd memory, which zeroed bytes alone
  // would not do.
  t_id_value_module* record = new (memory) t_id_value_module();
  t_module* m = &record->module;
  module_init(m, 0, 0);
  m->save = module_save_id_values;
  m->load = module_load_id_values;
  // Captures nothing, so it converts to the plain function pointer the slot needs. The cast back
  // to the record relies on module being at its start.
  m->set_value = [](t_module* module, t_message* msg) {
    set_value_calls().push_back({module, msg->id, msg->kind});
    reinterpret_cast<t_id_value_module*>(module)->values[msg->id] = msg->value.f;
    return 0;
  };
  record->values[7] = 0.333333333f;
  record->values[-2] = 1e-7f;
  record->values[3] = 100;

  std::ostringstream out;
  module_save_id_values(m, out, "  ");
  // Lines come out in ascending id although 7 was stored first. Values carry six significant
  // digits, so 0.333333333 returns as 0.333333 after the reload.
  EXPECT_EQ(out.str(), "   -2 1e-07\n   3 100\n   7 0.333333\n");

  clear_slot_calls();
  record->values.clear();
  // The save slot writes no braces, so the closing one is added here for the loader to find.
  std::istringstream in(out.str() + "}\nnext");
  EXPECT_EQ(module_load_id_values(m, in), 0);
  // Loading goes through the module's set_value slot, once per line, and the slot fills the table.
  ASSERT_EQ(set_value_calls().size(), 3u);
  EXPECT_EQ(set_value_calls()[0].id, -2);
  EXPECT_EQ(set_value_calls()[0].mode, MSG_POSITION_FLOAT);
  EXPECT_EQ(record->values[7], 0.333333f);
  EXPECT_EQ(record->values[3], 100.0f);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "next"); // the block's "}" was consumed

  // A pair that cannot be read ends the block with the stream failed.
  std::istringstream bad("4 x\n}\n");
  // The 4 reads as an id, but "x" is no number, which sets the stream's fail state.
  module_load_id_values(m, bad);
  EXPECT_TRUE(bad.fail());

  // Placement new has no matching delete, so the table is destroyed by hand, before the module is
  // given up below.
  record->~t_id_value_module();
  module_free_tree(m);
}

} // namespace

// White space and a sign may lead, reading stops at the first character that is no digit, and a
// text without digits gives 0. Numbers beyond the int range stop at its limits. The lowest int is
// spelled as a subtraction because 2147483648 does not fit an int literal.
TEST(StateText, LeadingIntReadsAsAtoiDoes) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42},          {"  -7x", -7},          {"+3.9", 3},       {"abc", 0},
      {"", 0},             {"-", 0},               {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},           {"2147483647", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(state_leading_int(c.first), c.second) << c.first;
}
