/*
 * Checks the table that routes messages to modules by slot number and links MIDI controllers to
 * module parameters. Each test builds a fresh table and a small module tree, changes links or
 * slots, and then reads the result from the recorded set-value calls, the parameter positions, the
 * listing or the written text. Channels are numbered from 1 in the link calls but from 0 in the
 * MIDI context's counters and in the channel mask, so many checks shift by one. Tests that pass a
 * context also check that each link's channel use is given back.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modular/synth_table.h"
#include "test_parameter_list_support.h"

namespace {

struct TableGuard {
  // Owned by the guard, so the table is also freed when a failed ASSERT leaves the test early.
  t_synth_table* table = synth_table_new();
  ~TableGuard() { synth_table_free(table); }
};

// A root "ls" with a module "osc" and a container "voice" holding "cutoff";
// each module has parameters 1..4 on the position scale.
struct LinkGraph {
  // As a member, the pool is destroyed after the destructor body has freed the tree, so the
  // modules never outlive the parameters they refer to.
  ParameterPool pool;
  t_module* root;
  t_module* osc;
  t_module* voice;
  t_module* cutoff;

  LinkGraph() {
    root = create_container_from_line("44100 1024 0 0 main_synth ls");
    root->slot_number = 1;
    osc = add("osc", root, 600);
    voice = create_container_from_line("44100 1024 0 0 container voice");
    voice->slot_number = 601;
    add_child(root, voice);
    cutoff = add("cutoff", voice, 602);
    // Drops whatever was recorded before this point, so tests can count set_value_calls() from
    // zero.
    clear_slot_calls();
  }
  ~LinkGraph() { module_free_tree(root); }

  t_module* add(const char* name, t_module* parent, int slot) {
    t_module* m = make_recorded(name, "vcf");
    m->slot_number = slot;
    for (int id = 1; id <= 4; ++id)
      module_register_parameter(m, pool.direct(id, "p", 0, 0, 127), 0);
    add_child(parent, m);
    return m;
  }
  float position(t_module* m, int id) {
    // The result of the search is dereferenced at once, so the id must exist on the module. The
    // cast fits only parameters made by pool.direct, not the text parameters some tests add.
    return static_cast<DirectParameter*>(*module_find_parameter(m, id))->value;
  }
};

// The seven outputs of the listing.
struct LinkListing {
  std::vector<std::string> types;
  std::vector<std::vector<std::string>> paths;
  std::vector<int> ids, controllers, channels;
  std::vector<float> lower, upper;
  explicit LinkListing(t_synth_table* table) {
    synth_table_list_links(table, types, paths, ids, controllers, channels, lower, upper);
  }
};

int links_in(t_synth_table* table) { return static_cast<int>(LinkListing(table).types.size()); }

// Copies the counters, so a later comparison sees the earlier state and covers every channel at
// once.
std::vector<int> channel_uses(const t_midi_context& context) {
  return std::vector<int>(context.use_counts, context.use_counts + MIDI_CONTEXT_CHANNELS);
}

std::string links_text(t_synth_table* table) {
  std::ostringstream out;
  synth_table_write_links(table, out);
  return out.str();
}

TEST(SynthTable, SlotsRouteMessages) {
  TableGuard t;
  LinkGraph g;
  ASSERT_NE(t.table, nullptr);
  EXPECT_EQ(synth_table_next_slot(t.table), 1);
  EXPECT_EQ(synth_table_next_slot(t.table), 2);

  synth_table_set_slot(t.table, g.osc, 600);
  synth_table_set_slot(t.table, g.cutoff, 4095);
  synth_table_set_slot(t.table, g.root, 4096); // not stored
  EXPECT_EQ(synth_table_get_module(t.table, 600), g.osc);
  EXPECT_EQ(synth_table_get_module(t.table, 4095), g.cutoff);
  EXPECT_EQ(synth_table_get_module(t.table, 4096), nullptr);
  EXPECT_EQ(synth_table_get_module(t.table, 0), nullptr);

  // A voice copy of osc receives the message before osc.
  t_module* copy = g.add("osc", g.root, 600);
  enslave(g.osc, copy);

  // Slots 0, 1 and 599 hold no module, and 4096 and -1 lie outside the table. Only the message for
  // 600 arrives, and it makes two calls because of the copy.
  for (int slot : {0, 1, 599, 4096, -1, 600}) {
    t_message msg{};
    msg.kind = MSG_POSITION_FLOAT;
    msg.id = 2;
    msg.slot = slot;
    msg.value.f = 33;
    synth_table_dispatch(t.table, &msg);
  }
  ASSERT_EQ(set_value_calls().size(), 2u);
  EXPECT_EQ(set_value_calls()[0].module, copy);
  EXPECT_EQ(set_value_calls()[1].module, g.osc);
  EXPECT_EQ(g.position(g.osc, 2), 33.0f);
  EXPECT_EQ(g.position(copy, 2), 33.0f);
}

TEST(SynthTable, ChainedSlotsShareOneOwnedText) {
  TableGuard t;
  LinkGraph g;
  StringParameter* a = g.pool.text(9, "label", "");
  StringParameter* b = g.pool.text(9, "label", "");
  module_register_parameter(g.osc, a, 0);
  module_register_parameter(g.cutoff, b, 0);
  synth_table_set_slot(t.table, g.osc, 7);
  synth_table_append_slot(t.table, g.cutoff, 7);
  synth_table_append_slot(t.table, g.root, 4096); // ignored

  // The message owns its text. Both modules on slot 7 must read it before it is deleted, so the
  // deletion has to wait for the end of the chain.
  t_message msg = text_message(9, "both", true);
  msg.slot = 7;
  synth_table_dispatch(t.table, &msg);
  EXPECT_EQ(a->text, "both");
  EXPECT_EQ(b->text, "both");
  EXPECT_EQ(msg.value.text, nullptr); // deleted once (the leak checker sees the rest)
}

TEST(SynthTable, LinkCreationLimits) {
  TableGuard t;
  LinkGraph g;
  struct Case {
    unsigned channel;
    unsigned controller;
    bool made;
  };
  // The cases sit on both sides of each limit: channels 1 to 17 and controllers 0 to 129 are
  // accepted.
  const Case cases[] = {{0, 7, false}, {18, 7, false}, {1, 130, false},
                        {1, 0, true},  {17, 129, true}, {16, 74, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.controller));
    // Links from earlier cases stay in the table, so the check compares with the count before this
    // case.
    const int before = links_in(t.table);
    t_midi_link* link = synth_table_add_link(t.table, g.osc, 1, c.channel, c.controller, 0, 1);
    EXPECT_EQ(link != nullptr, c.made);
    EXPECT_EQ(links_in(t.table), before + (c.made ? 1 : 0));
    if (link) {
      EXPECT_EQ(synth_table_links_at(t.table, c.channel, c.controller), link);
    }
  }
  EXPECT_EQ(synth_table_add_link(t.table, nullptr, 1, 1, 1, 0, 1), nullptr);
  EXPECT_EQ(synth_table_links_at(t.table, 0, 1), nullptr);
  EXPECT_EQ(synth_table_links_at(t.table, 1, 130), nullptr);
  EXPECT_EQ(synth_table_links_at(nullptr, 1, 1), nullptr);
  EXPECT_EQ(midi_link_module(nullptr), nullptr);
  EXPECT_EQ(midi_link_parameter(nullptr), 0);
  EXPECT_EQ(midi_link_next(nullptr), nullptr);

  g.osc->slot_number = 777;
  t_midi_link* link = synth_table_add_link(t.table, g.osc, 3, 2, 5, 0.25f, 0.75f);
  // The link takes the module's slot number at creation. Its ends become a start on the 0..127
  // scale, 0.25 x 127 = 31.75, and a span of 0.75 - 0.25 = 0.5.
  EXPECT_EQ(link->slotNumber, 777);
  EXPECT_EQ(link->offset, 0.25f * 127.0f);
  EXPECT_EQ(link->range, 0.5f);
}

// Links take their nodes from the ones the table made in advance and give
// them back when removed, so learning and unlearning on the audio thread
// does not touch the heap; past the spares the heap serves.
TEST(SynthTable, LinksUseTheSpareNodes) {
  TableGuard t;
  LinkGraph g;
  std::set<const t_midi_link*> spares;
  // Only the node addresses are collected, so that later links can be recognised as reused nodes.
  for (const t_midi_link* n = t.table->spare; n; n = n->next) spares.insert(n);
  ASSERT_EQ(spares.size(), static_cast<size_t>(SYNTH_LINK_SPARE_NODES));
  for (int i = 0; i < SYNTH_LINK_SPARE_NODES; ++i) {
    // The remainders keep parameter, channel and controller within their limits for any i. The
    // pass with i = 0 makes parameter 1 on channel 1, controller 0, the place looked up below.
    const t_midi_link* link = synth_table_add_link(t.table, g.osc, 1 + i % 4, 1 + i % 17, i % 130, 0, 1);
    ASSERT_TRUE(spares.count(link)) << i;
  }
  EXPECT_EQ(t.table->spare, nullptr);
  const t_midi_link* extra = synth_table_add_link(t.table, g.cutoff, 2, 3, 4, 0, 1);
  ASSERT_NE(extra, nullptr);
  EXPECT_FALSE(spares.count(extra));
  // A removed link's node is the next one handed out.
  const t_midi_link* first = synth_table_links_at(t.table, 1, 0);
  ASSERT_EQ(synth_table_remove_link(t.table, g.osc, 1, 1, 0), 1);
  EXPECT_EQ(synth_table_add_link(t.table, g.voice, 1, 9, 9, 0, 1), first);
  // Clearing keeps every node for later links; freeing the table frees all.
  synth_table_clear_links(t.table);
  int kept = 0;
  for (const t_midi_link* n = t.table->spare; n; n = n->next) ++kept;
  // The extra one is the heap node: once cleared it joins the spares instead of going back to the
  // heap.
  EXPECT_EQ(kept, SYNTH_LINK_SPARE_NODES + 1);
}

TEST(SynthTable, NewerLinkDrivesFirst) {
  TableGuard t;
  LinkGraph g;
  t_midi_link* older = synth_table_add_link(t.table, g.osc, 1, 3, 74, 0, 1);
  t_midi_link* newer = synth_table_add_link(t.table, g.cutoff, 2, 3, 74, 0, 0.5f);
  EXPECT_EQ(synth_table_links_at(t.table, 3, 74), newer);
  EXPECT_EQ(midi_link_next(newer), older);
  EXPECT_EQ(midi_link_module(newer), g.cutoff);
  EXPECT_EQ(midi_link_parameter(newer), 2);

  // The value passes through each link on its own: 100 x 1 + 0 = 100 for osc and 100 x 0.5 + 0 =
  // 50 for cutoff, with the newest link first.
  EXPECT_TRUE(synth_table_apply_controller(t.table, 3, 74, 100, nullptr));
  ASSERT_EQ(set_value_calls().size(), 2u);
  EXPECT_EQ(set_value_calls()[0].module, g.cutoff);
  EXPECT_EQ(set_value_calls()[0].mode, MSG_POSITION_FLOAT);
  EXPECT_EQ(set_value_calls()[1].module, g.osc);
  EXPECT_EQ(g.position(g.osc, 1), 100.0f);
  EXPECT_EQ(g.position(g.cutoff, 2), 50.0f);
  EXPECT_FALSE(synth_table_apply_controller(t.table, 3, 75, 100, nullptr));
  EXPECT_FALSE(synth_table_apply_controller(t.table, 18, 74, 100, nullptr));
}

TEST(SynthTable, LinkPositions) {
  TableGuard t;
  LinkGraph g;
  t_midi_link* rising = synth_table_add_link(t.table, g.osc, 1, 1, 1, 0, 1);
  t_midi_link* falling = synth_table_add_link(t.table, g.osc, 2, 1, 2, 1, 0);
  ASSERT_EQ(falling->range, -1.0f);
  ASSERT_EQ(falling->offset, 127.0f);
  // A falling link has 0.3 taken off: 127 x -1 + 127 - 0.3 = -0.3, so the result can lie below 0.
  // The rising link below is exact.
  EXPECT_FLOAT_EQ(midi_link_position(falling, 127), -0.3f);
  EXPECT_FLOAT_EQ(midi_link_position(falling, 0), 126.7f);
  EXPECT_EQ(midi_link_position(rising, 0), 0.0f);
  EXPECT_EQ(midi_link_position(rising, 127), 127.0f);
  EXPECT_EQ(midi_link_position(rising, 64), 64.0f);
  // The table-level application has no falling correction.
  synth_table_apply_controller(t.table, 1, 2, 127, nullptr);
  EXPECT_EQ(g.position(g.osc, 2), 0.0f);
}

TEST(SynthTable, MovingTheEnds) {
  TableGuard t;
  LinkGraph g;
  t_midi_link* link = synth_table_add_link(t.table, g.osc, 1, 1, 74, 0, 1);
  // A second link to the same parameter on the last channel, to show that moving an end reaches
  // links in all rows and not just the first match.
  t_midi_link* row16 = synth_table_add_link(t.table, g.osc, 1, 17, 7, 0, 1);
  t_midi_link* other = synth_table_add_link(t.table, g.osc, 2, 1, 74, 0, 1);

  synth_table_set_link_min(t.table, g.osc, 1, 0.25f);
  for (t_midi_link* l : {link, row16}) {
    // The new lower end is stored with a bias of 0.4: 0.25 x 127 + 0.4 = 32.15. The range shrinks
    // to 0.75 so that the upper end remains 1.
    EXPECT_FLOAT_EQ(l->offset, 32.15f);
    // The upper end stays; the lower end read back without its bias.
    EXPECT_FLOAT_EQ((l->offset - 0.4f) / 127.0f + l->range, 1.0f);
  }
  synth_table_set_link_max(t.table, g.osc, 1, 0.5f);
  // The upper end is scaled by 1.01 before the lower end is subtracted: 0.5 x 1.01 - 0.25 = 0.255.
  EXPECT_FLOAT_EQ(link->range, 0.255f);
  EXPECT_FLOAT_EQ(row16->range, 0.255f);
  EXPECT_EQ(other->offset, 0.0f); // another parameter keeps its ends
  EXPECT_EQ(other->range, 1.0f);

  // The upper end stops at 1, the lower end at 0.
  synth_table_set_link_max(t.table, g.osc, 1, 0.995f);
  // 0.995 x 1.01 = 1.00495 is above 1 and is cut to 1, so the range is 0.75 again.
  EXPECT_FLOAT_EQ((link->offset - 0.4f) / 127.0f + link->range, 1.0f);
  synth_table_set_link_min(t.table, g.osc, 1, -3.0f);
  EXPECT_FLOAT_EQ(link->offset, 0.4f);
}

TEST(SynthTable, RemovingLinksReleasesTheirChannels) {
  TableGuard t;
  LinkGraph g;
  t_midi_context context;
  // The starting counts are saved because a new context may already hold uses of these channels.
  const int base0 = context.use_counts[0];
  const int base16 = context.use_counts[16];
  for (int row : {0, 0, 4, 16}) {
    // synth_table_add_link has no context argument, so the caller takes the channel use itself.
    // Row 0 comes twice and gives two equal links on channel 1, controller 10.
    midi_context_acquire_channel(&context, row);
    synth_table_add_link(t.table, g.osc, 1, row + 1, 10 + row, 0, 1);
  }
  // Made without a channel use, so the count below stays at base0 + 2. It shares channel and
  // controller with the pair but drives parameter 2, and so must survive the removals for
  // parameter 1.
  synth_table_add_link(t.table, g.osc, 2, 1, 10, 0, 1);
  EXPECT_EQ(context.use_counts[0], base0 + 2);

  // One link of the pair (channel 1, controller 10): the first match only.
  EXPECT_EQ(synth_table_remove_link(t.table, g.osc, 1, 1, 10), 1);
  EXPECT_EQ(synth_table_remove_link(t.table, g.osc, 1, 1, 11), 0);
  EXPECT_TRUE(synth_table_has_link(t.table, g.osc, 1));
  // Removing a single link does not touch the context either, so its use is given back by hand.
  // The call below takes the context and releases the remaining three itself.
  midi_context_release_channel(&context, 0);

  EXPECT_EQ(synth_table_remove_links(&context, t.table, g.osc, 1), 3);
  EXPECT_FALSE(synth_table_has_link(t.table, g.osc, 1));
  EXPECT_TRUE(synth_table_has_link(t.table, g.osc, 2));
  EXPECT_EQ(context.use_counts[0], base0);
  EXPECT_EQ(context.use_counts[4], 0);
  // The channel's state goes away with its last use.
  EXPECT_EQ(context.states[4], nullptr);
  EXPECT_EQ(context.use_counts[16], base16);

  // Replaces the link of channel 1, controller 10, parameter 2 by one for parameter 3 on channel
  // 5, controller 20.
  synth_table_relink(t.table, g.osc, 1, 10, 2, 3, 5, 20, 0, 0.5f);
  EXPECT_FALSE(synth_table_has_link(t.table, g.osc, 2));
  EXPECT_EQ(midi_link_parameter(synth_table_links_at(t.table, 5, 20)), 3);

  synth_table_clear_links(t.table); // nodes are freed (leak checker)
  EXPECT_EQ(links_in(t.table), 0);
}

TEST(SynthTable, ListingAndLinkText) {
  TableGuard t;
  LinkGraph g;
  synth_table_add_link(t.table, g.cutoff, 3, 1, 74, 0, 1);
  synth_table_add_link(t.table, g.osc, 2, 17, 129, 1, 0.25f);
  synth_table_add_link(t.table, g.osc, 4, 2, 1, 0.1f, 0.9f);
  synth_table_set_link_min(t.table, g.osc, 4, 0.3f);
  synth_table_set_link_max(t.table, g.osc, 4, 0.6f);

  const LinkListing list(t.table);
  ASSERT_EQ(list.types.size(), 3u);
  EXPECT_EQ(list.types[0], "vcf");
  EXPECT_EQ(list.paths[0], (std::vector<std::string>{"cutoff", "voice", "ls"}));
  EXPECT_EQ(list.paths[1], (std::vector<std::string>{"osc", "ls"}));
  // The listing runs by channel, not by age: the link on channel 2 was made last but comes before
  // the one on channel 17.
  EXPECT_EQ(list.ids, (std::vector<int>{3, 4, 2}));
  EXPECT_EQ(list.controllers, (std::vector<int>{74, 1, 129}));
  EXPECT_EQ(list.channels, (std::vector<int>{1, 2, 17}));
  EXPECT_EQ(list.lower[0], 0.0f);
  EXPECT_EQ(list.upper[0], 1.0f);
  EXPECT_FLOAT_EQ(list.lower[1], (0.3f * 127.0f + 0.4f) / 127.0f);
  EXPECT_EQ(list.lower[2], 1.0f);
  EXPECT_FLOAT_EQ(list.upper[2], 0.25f);

  // Parameter 4: lower end (0.3 x 127 + 0.4) / 127 = 0.30315, upper end
  // 0.6 x 1.01 - 0.3 + 0.30315 = 0.60915 (six digits, checked in float32).
  const std::string text = links_text(t.table);
  // The container is written as an outer name in braces and the root is left out. Each line ends
  // with a space before the newline.
  EXPECT_EQ(text, "{ voice cutoff 3 1 74 0 1 } \n"
                  "osc 4 2 1 0.30315 0.60915 \n"
                  "osc 2 17 129 1 0.25 \n");
}

TEST(SynthTable, WriteReadWriteGivesTheSameText) {
  TableGuard t;
  LinkGraph g;
  t_midi_context context;
  synth_table_add_link(t.table, g.cutoff, 3, 1, 74, 0, 1);
  synth_table_add_link(t.table, g.osc, 2, 17, 129, 1, 0.25f);
  synth_table_add_link(t.table, g.osc, 4, 2, 1, 0.1f, 0.9f);
  // One third has no short decimal form, so this shows that a value already rounded to six digits
  // is written the same way again.
  synth_table_set_link_min(t.table, g.osc, 4, 1.0f / 3.0f);
  synth_table_set_link_max(t.table, g.osc, 4, 0.77f);
  const std::string first = links_text(t.table);

  TableGuard other;
  // Starts at a value no correct reading gives, so an unwritten mask would be noticed.
  int mask = -1;
  std::istringstream in(first);
  ASSERT_TRUE(synth_table_read_links(other.table, g.root, nullptr, in, &mask));
  // Channel n sets bit n - 1: channels 1, 2 and 17 give bits 0, 1 and 16.
  EXPECT_EQ(mask, (1 << 0) | (1 << 1) | (1 << 16));
  const std::string second = links_text(other.table);
  std::istringstream again(second);
  // Reading into a table that already holds these links must replace them; adding to them would
  // give six instead of three.
  ASSERT_TRUE(synth_table_read_links(other.table, g.root, nullptr, again, &mask));
  EXPECT_EQ(second, first);
  EXPECT_EQ(links_text(other.table), first);
  EXPECT_EQ(links_in(other.table), 3);
}

TEST(SynthTable, ReadingLinkText) {
  TableGuard t;
  LinkGraph g;
  struct Case {
    const char* what;
    const char* text;
    bool result;
    int links;
    int mask;
  };
  // A well-formed line that cannot be used, through an unknown module or a number out of range, is
  // skipped and the reading still succeeds. Broken syntax makes it fail but keeps the links read
  // so far. Channel 4 gives mask 8.
  const Case cases[] = {
      {"one nested link", "{ voice cutoff 3 1 74 0 1 }\n", true, 1, 1},
      {"a missing module is skipped", "{ voice gone 3 1 74 0 1 }\nosc 1 4 7 0 1\n", true, 1, 8},
      {"a path that ends at a container", "voice 1 2 7 0 1\n", true, 0, 0},
      {"channel out of range", "osc 1 18 7 0 1\nosc 1 0 7 0 1\nosc 1 1 130 0 1\n", true, 0, 0},
      {"a lone closing brace", "}", false, 0, 0},
      {"a missing number keeps the links before", "osc 1 1 7 0 1\nosc 1 2 7 0\n", false, 1, 1},
      {"a word that is no number", "osc 1 1 x 0 1\n", false, 0, 0},
      {"a brace without a name", "{", false, 0, 0},
      {"compact braces", "{voice cutoff 3 2 1 0.5 1 }", true, 1, 2},
      {"empty text", "", true, 0, 0},
      {"line ends with carriage returns", "osc 1 2 7 0 1 \r\n{ voice cutoff 3 1 74 0 1 } \r\n",
       true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Its channel 5 would show as mask bit 4 and as one link too many, so the old links must be
    // gone even after empty or failed readings.
    synth_table_add_link(t.table, g.osc, 1, 5, 5, 0, 1); // replaced by the reading
    int mask = -1;
    std::istringstream in(c.text);
    EXPECT_EQ(synth_table_read_links(t.table, g.root, nullptr, in, &mask), c.result);
    EXPECT_EQ(links_in(t.table), c.links);
    EXPECT_EQ(mask, c.mask);
  }
  std::istringstream in("{ voice cutoff 3 1 74 0 1 }\n");
  int mask = 0;
  ASSERT_TRUE(synth_table_read_links(t.table, g.root, nullptr, in, &mask));
  t_midi_link* link = synth_table_links_at(t.table, 1, 74);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->module, g.cutoff);
  EXPECT_EQ(link->parameterId, 3);
  EXPECT_EQ(link->offset, 0.0f);
  EXPECT_EQ(link->range, 1.0f);
}

TEST(SynthTable, ReReadingLinksKeepsChannelUsesSteady) {
  TableGuard t;
  LinkGraph g;
  t_midi_context context;
  const std::vector<int> base = channel_uses(context);
  const std::string text = "osc 1 3 7 0 1\nosc 2 3 8 0 1\n{ voice cutoff 3 17 74 0 1 }\n";
  // If a reading did not release the uses of the links it replaces, the counts would grow with
  // every round.
  for (int round = 0; round < 3; ++round) {
    std::istringstream in(text);
    int mask = 0;
    ASSERT_TRUE(synth_table_read_links(t.table, g.root, &context, in, &mask));
    EXPECT_EQ(mask, (1 << 2) | (1 << 16));
    // Uses are counted per link, so the two links on channel 3 give 2, while the mask has just one
    // bit for that channel.
    EXPECT_EQ(context.use_counts[2], base[2] + 2);
    EXPECT_NE(context.states[2], nullptr);
    EXPECT_EQ(context.use_counts[16], base[16] + 1);
  }
  synth_table_release_links(&context, t.table);
  EXPECT_EQ(channel_uses(context), base);
  EXPECT_EQ(context.states[2], nullptr);
}

TEST(SynthTable, AppliedLinksReportSaveableModules) {
  TableGuard t;
  LinkGraph g;
  RecordingGuiWriter writer;
  g.osc->save_flag = 1;
  synth_table_add_link(t.table, g.osc, 1, 1, 7, 0, 0.5f);
  synth_table_add_link(t.table, g.cutoff, 1, 1, 7, 0, 1); // unsaved: no report
  // Both links are driven, but only osc has its save flag set and is reported: 99 x 0.5 = 49.5.
  synth_table_apply_controller(t.table, 1, 7, 99, &writer);
  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(writer.reports[0].call, 'i');
  EXPECT_EQ(writer.reports[0].module, g.osc);
  EXPECT_EQ(writer.reports[0].id, 1);
  EXPECT_EQ(writer.reports[0].text, "49"); // 49.5 truncated
}

// Mutations of a good link text from a fixed seed: every reading ends, and the
// channel uses always match the links held.
TEST(SynthTable, BoundedLinkTextFuzz) {
  TableGuard t;
  LinkGraph g;
  t_midi_context context;
  const std::vector<int> base = channel_uses(context);
  const std::string good =
      "{ voice cutoff 3 1 74 0 1 } \nosc 4 2 1 0.30315 0.6 \nosc 2 17 129 1 0.25 \n";
  // The standard fixes the output of this generator for a given seed. Taking remainders directly,
  // without a distribution class, keeps the edits the same on every platform.
  std::mt19937 rng(77u);
  const std::string alphabet = "{} \n0123456789.-oscvoicutf";
  for (int round = 0; round < 3000; ++round) {
    // The text starts fresh each round, but the table and the context carry over, so a channel use
    // lost in one round still shows in later ones.
    std::string text = good;
    // One to five edits. The loop stops once the text is empty, because a remainder by size 0 is
    // undefined.
    for (int e = 0, edits = 1 + static_cast<int>(rng() % 5); e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
      // Any byte may appear, including zero and values outside ASCII.
      case 0: text[at] = static_cast<char>(rng() % 256); break;
      case 1: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 2: text.erase(at, 1 + rng() % 6); break;
      default: text.resize(at); break;
      }
    }
    std::istringstream in(text);
    int mask = 0;
    // The result is ignored because a changed text may still be valid. What counts is the state
    // left behind, even after a reading that stopped halfway.
    synth_table_read_links(t.table, g.root, &context, in, &mask);
    std::vector<int> expected = base;
    // Each listed link accounts for one use of its channel, on top of what the context held at the
    // start.
    for (int channel : LinkListing(t.table).channels)
      ++expected[channel - 1];
    ASSERT_EQ(channel_uses(context), expected) << text;
  }
  synth_table_release_links(&context, t.table);
  EXPECT_EQ(channel_uses(context), base);
}

} // namespace
