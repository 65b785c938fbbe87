/*
 * Tests two message paths. In the first, a module's reports pass through the post functions into a
 * writer: RecordingWriter overrides nothing but write, so it shows the messages the default
 * operations build, while BufferedGuiQueueWriter stores ints and floats in a block of 1024 entries
 * that its owner restarts by setting count to 0. In the second, t_message copies are pushed into a
 * queue of fixed capacity and popped in push order, with a count of the messages dropped when it
 * is full. Fake get-value callbacks feed the first path, and messages derived from a running
 * number feed the second.
 */
#include "plugin/module_queues.h"
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Allocation counting for the "nothing allocated after construction" checks:
// only allocations of the thread that switched counting on are counted.

namespace {

// Counting lasts as long as the object does. Two of these must not overlap on one thread, because
// the destructor of the first to go would switch counting off for the other.
struct CountAllocations {
  CountAllocations() {
    test_alloc::count_this_thread(true);
  }
  ~CountAllocations() { test_alloc::count_this_thread(false); }
  long count() const { return test_alloc::this_thread_count(); }
};

// Everything but the slot is zeroed, so get_value is null until a test sets it.
t_module make_module(int slot) {
  t_module m{};
  m.slot_number = slot;
  return m;
}

t_message message(int kind, int id, int slot, int value) {
  t_message m{};
  m.kind = kind;
  m.id = id;
  m.slot = slot;
  m.value.i = value;
  return m;
}

// A writer that keeps every message it is given.
class RecordingWriter : public KvfGuiQueueWriter {
public:
  // write() copies the struct and with it the text pointer, so a string made by postString ends up
  // owned by this vector and has to be released here.
  ~RecordingWriter() override {
    for (t_message& m : messages)
      gui_message_release_text(&m);
  }
  void write(t_message* m) override { messages.push_back(*m); }
  std::vector<t_message> messages;
};

// Get-value callbacks with a fixed answer.
int get_value_fails(t_module*, int, t_message*) { return 1; }
// Replaces kind, id and slot as well as the value, so the result does not depend on what the
// caller put into the message.
int get_value_float(t_module* m, int id, t_message* out) {
  out->kind = MSG_POSITION_FLOAT;
  out->id = id;
  out->slot = m->slot_number;
  out->value.f = 64.5f;
  return 0;
}
// Sets nothing but the value, so a test using it also checks that the caller prepared kind, id and
// slot beforehand.
int get_value_int(t_module*, int id, t_message* out) {
  out->value.i = 100 + id; // keeps kind 1 as given
  return 0;
}
// Fails, yet leaves a float in the message.
int get_value_fails_with_float(t_module*, int, t_message* out) {
  // The combination tells the two writers apart: one that honours the return code posts nothing,
  // one that looks at the message alone posts 3.5.
  out->kind = MSG_POSITION_FLOAT;
  out->value.f = 3.5f;
  return 1;
}
std::string g_text = "Saw";
// The answer points at a string with static storage, which whoever receives the message must not
// delete.
int get_value_text(t_module*, int, t_message* out) {
  out->kind = MSG_TEXT;
  out->value.text = &g_text;
  out->free_text = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The engine's buffered writer.

TEST(BufferedGuiQueueWriter, KeepsTheFirst1024ReportsOfABlock) {
  auto writer = std::make_unique<BufferedGuiQueueWriter>();
  t_module m = make_module(600);
  EXPECT_EQ(writer->count, 0u);
  // One report more than fits: ids 0 to 1023 are stored and id 1024 is dropped.
  for (int k = 0; k < 1025; ++k)
    writer->postFloat(&m, k, 0.5f * k);
  ASSERT_EQ(writer->count, 1024u);
  for (int k = 0; k < 1024; ++k) {
    EXPECT_EQ(writer->entries[k].slot, 600);
    EXPECT_EQ(writer->entries[k].id, k);
    EXPECT_EQ(writer->entries[k].value, 0.5f * k);
  }
  // Every path into a full block drops its report.
  t_message m1 = message(MSG_POSITION_INT, 9, 600, 5);
  writer->write(&m1);
  writer->postInt(&m, 9, 5);
  m.get_value = get_value_float;
  writer->postParameterValue(&m, 9);
  writer->postString(&m, 9, "dropped"); // its text copy is released (sanitizer build)
  EXPECT_EQ(writer->count, 1024u);
  // The last entry still has its own id, so the late reports did not overwrite it either.
  EXPECT_EQ(writer->entries[1023].id, 1023);

  // The owner starts the next block at 0.
  writer->count = 0;
  // Resetting count is enough to reuse the block: the next report lands in entry 0 over the old
  // one.
  writer->postInt(&m, 77, 3);
  EXPECT_EQ(writer->count, 1u);
  EXPECT_EQ(writer->entries[0].id, 77);
  EXPECT_EQ(writer->entries[0].value, 3.0f);
}

TEST(BufferedGuiQueueWriter, WriteKeepsOnlyIntAndFloatReports) {
  BufferedGuiQueueWriter writer;
  t_message i = message(MSG_POSITION_INT, 3, 601, -7);
  t_message f{};
  f.kind = MSG_POSITION_FLOAT;
  f.id = 4;
  f.slot = 602;
  f.value.f = 12.25f;
  std::string owned_elsewhere = "text";
  t_message text4{};
  text4.kind = MSG_TEXT;
  text4.value.text = &owned_elsewhere;
  t_message text3{};
  text3.kind = MSG_TEXT_COPY;
  text3.value.text = new std::string("copy");
  t_message value7 = message(MSG_VALUE, 5, 603, 0);
  t_message unknown = message(0, 6, 604, 1);

  // The two reports to be kept go first and last, with four refused kinds between them, so a
  // refused message that still used up an entry would show as a gap.
  writer.write(&i);
  writer.write(&text4);
  writer.write(&text3);
  writer.write(&value7);
  writer.write(&unknown);
  writer.write(&f);
  ASSERT_EQ(writer.count, 2u);
  EXPECT_EQ(writer.entries[0].slot, 601);
  EXPECT_EQ(writer.entries[0].id, 3);
  // Entries hold floats, so the int -7 is stored converted, not as its bit pattern.
  EXPECT_EQ(writer.entries[0].value, -7.0f);
  EXPECT_EQ(writer.entries[1].slot, 602);
  EXPECT_EQ(writer.entries[1].id, 4);
  EXPECT_EQ(writer.entries[1].value, 12.25f);
  EXPECT_EQ(text3.value.text, nullptr); // the kind-3 copy was released
  EXPECT_EQ(owned_elsewhere, "text");   // a kind-4 text is not the writer's
}

// Unlike the default operation, this override ignores the callback's return code and goes by the
// kind found in the message afterwards. The message starts as an int of 0, which is what gets
// posted when the callback is missing or fails without touching it.
TEST(BufferedGuiQueueWriter, PostParameterValuePostsWhateverTheCallbackLeft) {
  struct Case {
    const char* what;
    t_module_get_value_fn callback;
    bool posts;
    float value;
  } cases[] = {
      {"failing callback: 0 as an int", get_value_fails, true, 0.0f},
      {"no callback: 0 as an int", nullptr, true, 0.0f},
      {"float answer", get_value_float, true, 64.5f},
      {"int answer", get_value_int, true, 107.0f},
      {"failure with a float left in", get_value_fails_with_float, true, 3.5f},
      {"text answer: nothing", get_value_text, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferedGuiQueueWriter writer;
    // The int case yields 107 because the callback adds the id 7 to 100.
    t_module m = make_module(612);
    m.get_value = c.callback;
    writer.postParameterValue(&m, 7);
    ASSERT_EQ(writer.count, c.posts ? 1u : 0u);
    if (c.posts) {
      EXPECT_EQ(writer.entries[0].slot, 612);
      EXPECT_EQ(writer.entries[0].id, 7);
      EXPECT_EQ(writer.entries[0].value, c.value);
    }
  }
}

TEST(BufferedGuiQueueWriter, EntriesAreThreeWordsEach) {
  BufferedGuiQueueWriter writer;
  t_module m = make_module(605);
  writer.postFloat(&m, 11, 1.5f);
  writer.postInt(&m, 12, 2);
  // Read the way an outside reader does: consecutive {int, int, float}.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&writer.entries[0]);
  // Two entries of three words. Padding or an extra field in an entry would shift the second one,
  // and words[3] would no longer be its slot 605.
  int32_t words[6];
  std::memcpy(words, raw, sizeof words);
  float v0, v1;
  // The third word is copied as bits into a float; reading words[2] as a number would give the
  // integer value of those bits.
  std::memcpy(&v0, &words[2], 4);
  std::memcpy(&v1, &words[5], 4);
  EXPECT_EQ(words[0], 605);
  EXPECT_EQ(words[1], 11);
  EXPECT_EQ(v0, 1.5f);
  EXPECT_EQ(words[3], 605);
  EXPECT_EQ(words[4], 12);
  EXPECT_EQ(v1, 2.0f);
}

// ---------------------------------------------------------------------------
// The writer's default operations.

TEST(KvfGuiQueueWriter, DefaultsBuildKindIdSlotAndValue) {
  RecordingWriter writer;
  t_module m = make_module(640);
  writer.postInt(&m, 3, 99);
  writer.postFloat(&m, 4, 0.25f);
  const char text[] = "Hello";
  writer.postString(&m, 5, text);
  ASSERT_EQ(writer.messages.size(), 3u);

  // The kinds are compared with plain numbers here, so renumbering the constants fails the test.
  EXPECT_EQ(writer.messages[0].kind, 1);
  EXPECT_EQ(writer.messages[0].id, 3);
  EXPECT_EQ(writer.messages[0].slot, 640);
  EXPECT_EQ(writer.messages[0].value.i, 99);

  EXPECT_EQ(writer.messages[1].kind, 2);
  EXPECT_EQ(writer.messages[1].id, 4);
  EXPECT_EQ(writer.messages[1].slot, 640);
  EXPECT_EQ(writer.messages[1].value.f, 0.25f);

  EXPECT_EQ(writer.messages[2].kind, 3);
  EXPECT_EQ(writer.messages[2].id, 5);
  EXPECT_EQ(writer.messages[2].slot, 640);
  const auto* copy = static_cast<const std::string*>(writer.messages[2].value.text);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, "Hello");
  // The text must sit in a buffer of its own, since the caller's array may be gone by the time the
  // message is read.
  EXPECT_NE(static_cast<const void*>(copy->c_str()), static_cast<const void*>(text));
}

// Here a failing callback suppresses the message even if it left a float behind, and a missing
// callback counts as a failure.
TEST(KvfGuiQueueWriter, PostParameterValueWritesOnlyOnSuccess) {
  RecordingWriter writer;
  t_module m = make_module(641);
  m.get_value = get_value_fails;
  writer.postParameterValue(&m, 1);
  m.get_value = get_value_fails_with_float;
  writer.postParameterValue(&m, 1);
  m.get_value = nullptr;
  writer.postParameterValue(&m, 1);
  EXPECT_TRUE(writer.messages.empty());

  m.get_value = get_value_int;
  writer.postParameterValue(&m, 8);
  m.get_value = get_value_float;
  writer.postParameterValue(&m, 9);
  ASSERT_EQ(writer.messages.size(), 2u);
  EXPECT_EQ(writer.messages[0].kind, 1); // the request is a kind-1 message
  EXPECT_EQ(writer.messages[0].id, 8);
  EXPECT_EQ(writer.messages[0].slot, 641);
  EXPECT_EQ(writer.messages[0].value.i, 108);
  EXPECT_EQ(writer.messages[1].kind, 2);
  EXPECT_EQ(writer.messages[1].value.f, 64.5f);

  writer.postInt(nullptr, 1, 1); // no module: nothing
  writer.postParameterValue(nullptr, 1);
  EXPECT_EQ(writer.messages.size(), 2u);
}

// ---------------------------------------------------------------------------
// The message queue.

t_message numbered(int n) {
  // Each field follows from n, so a message can be checked from its number alone. For n = 100003
  // the slot is 600 + 1003 = 1603, the value 0.5 x 3 = 1.5 and free_text 1. The modulo keeps
  // values below 50000, where halves are exact in a float.
  t_message m{};
  m.kind = MSG_VALUE;
  m.id = n;
  m.slot = 600 + n % 3000;
  m.value.f = 0.5f * static_cast<float>(n % 100000);
  m.free_text = static_cast<unsigned char>(n & 1);
  return m;
}

void expect_numbered(const t_message& m, int n) {
  t_message e = numbered(n);
  EXPECT_EQ(m.kind, e.kind);
  EXPECT_EQ(m.id, e.id);
  EXPECT_EQ(m.slot, e.slot);
  EXPECT_EQ(m.value.f, e.value.f);
  EXPECT_EQ(m.free_text, e.free_text);
}

TEST(KvfSimpleSynthQueue, PopOnANewQueueAnswersFalseAndLeavesOutAlone) {
  KvfSimpleSynthQueue queue;
  // Filled beforehand, so that any write by the failing pop would be noticed.
  t_message out = numbered(42);
  EXPECT_FALSE(queue.pop(&out));
  expect_numbered(out, 42);
}

TEST(KvfSimpleSynthQueue, MessagesComeOutInPushOrder) {
  KvfSimpleSynthQueue queue;
  // Pushing and popping through the base class checks the virtual interface along with the order.
  KvfSynthQueue& q = queue;
  t_message a = numbered(1), b = numbered(2), c = numbered(3), d = numbered(4);
  t_message out{};
  q.push(&a);
  q.push(&b);
  q.push(&c);
  ASSERT_TRUE(q.pop(&out));
  expect_numbered(out, 1);
  q.push(&d); // arrives while B and C wait in the consumer's list
  for (int n : {2, 3, 4}) {
    ASSERT_TRUE(q.pop(&out));
    expect_numbered(out, n);
  }
  EXPECT_FALSE(q.pop(&out));
  expect_numbered(out, 4);
  // Pushed messages are copies.
  a.id = 99;
  q.push(&a);
  a.id = 100;
  ASSERT_TRUE(q.pop(&out));
  EXPECT_EQ(out.id, 99);
}

TEST(KvfSimpleSynthQueue, AFullQueueDropsAndCountsNewMessages) {
  KvfSimpleSynthQueue queue;
  const int capacity = KvfInterruptSafeQueue<t_message>::kCapacity;
  EXPECT_EQ(capacity, 10000);
  for (int n = 0; n < capacity; ++n) {
    t_message m = numbered(n);
    queue.push(&m);
  }
  EXPECT_EQ(queue.droppedCount(), 0u);
  for (int n = capacity; n < capacity + 3; ++n) {
    t_message m = numbered(n);
    queue.push(&m);
  }
  EXPECT_EQ(queue.droppedCount(), 3u);

  // The queued messages are intact; freed nodes are used again.
  t_message out{};
  // Popping 5000 of the 10000 makes room for exactly 5000 new messages, ids 100000 to 104999. The
  // one pushed after them finds the queue full again and brings the drop count from 3 to 4.
  for (int n = 0; n < capacity / 2; ++n) {
    ASSERT_TRUE(queue.pop(&out));
    expect_numbered(out, n);
  }
  for (int n = 0; n < capacity / 2; ++n) {
    t_message m = numbered(100000 + n);
    queue.push(&m);
  }
  EXPECT_EQ(queue.droppedCount(), 3u);
  t_message extra = numbered(7);
  queue.push(&extra);
  EXPECT_EQ(queue.droppedCount(), 4u);
  // The older half, 5000 to 9999, has to come out before the messages that reused the freed nodes.
  for (int n = capacity / 2; n < capacity; ++n) {
    ASSERT_TRUE(queue.pop(&out));
    ASSERT_EQ(out.id, n);
  }
  for (int n = 0; n < capacity / 2; ++n) {
    ASSERT_TRUE(queue.pop(&out));
    ASSERT_EQ(out.id, 100000 + n);
  }
  EXPECT_FALSE(queue.pop(&out));
}

TEST(KvfSimpleSynthQueue, AllocatesNothingAfterConstruction) {
  KvfSimpleSynthQueue queue;
  BufferedGuiQueueWriter writer;
  t_module m = make_module(600);
  t_message out{};
  {
    CountAllocations probe; // the counter itself works
    auto p = std::make_unique<int>(1);
    EXPECT_EQ(probe.count(), 1);
  }
  // Starts after the queue and the writer are built, so their construction is not counted, and
  // after the probe's block has closed. The expected 0 relies on switching on starting a fresh
  // count, as the probe had already reached 1.
  CountAllocations counter;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 10005; ++n) { // the last five are dropped
      t_message msg = numbered(n);
      queue.push(&msg);
    }
    // The queue must be emptied between rounds; otherwise the next round would find it full and
    // drop more than five.
    while (queue.pop(&out)) {
    }
    writer.count = 0;
    // 76 of these exceed the writer's block, so its dropping path is covered too. They do not
    // enter the queue's drop count, which is 3 rounds x 5 = 15.
    for (int n = 0; n < 1100; ++n)
      writer.postFloat(&m, n, 1.0f);
  }
  EXPECT_EQ(counter.count(), 0);
  EXPECT_EQ(queue.droppedCount(), 15u);
}

// One producer and one consumer at full speed, with the consumer pausing now
// and then so that the pool runs full: nothing is lost, doubled or reordered.
// The producer knows it alone counts drops, so it retries a dropped message.
TEST(KvfSimpleSynthQueue, TwoThreadStressKeepsEveryMessageInOrder) {
  constexpr int kMessages = 1000000;
  KvfSimpleSynthQueue queue;
  std::thread producer([&] {
    for (int n = 0; n < kMessages; ++n) {
      t_message m = numbered(n);
      for (;;) {
        // With a single producer the count can change between the two reads only through this
        // push, so an unchanged count means the message was accepted.
        const uint64_t before = queue.droppedCount();
        queue.push(&m);
        if (queue.droppedCount() == before)
          break;
        std::this_thread::yield();
      }
    }
  });

  int expected = 0;
  // Mismatches are counted rather than asserted: an ASSERT would return while the producer is
  // still joinable, and destroying such a thread ends the process.
  int mismatches = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  t_message out{};
  while (expected < kMessages && std::chrono::steady_clock::now() < deadline) {
    if (!queue.pop(&out)) {
      std::this_thread::yield();
      continue;
    }
    const t_message e = numbered(expected);
    if (out.id != e.id || out.kind != e.kind || out.slot != e.slot ||
        out.value.f != e.value.f || out.free_text != e.free_text)
      ++mismatches;
    // Advances after a mismatch as well, so one lost or doubled message puts all later ones out of
    // step and cannot go unnoticed.
    ++expected;
    // Pauses after 200000, 400000, 600000 and 800000 messages. The end is left out because the
    // producer has nothing more to push then and the awaited drop would not come; at the other
    // points far more than 10000 messages remain, enough to fill the pool.
    if (expected % 200000 == 0 && expected < kMessages) {
      // Stop popping until the producer has found the pool full.
      const uint64_t drops = queue.droppedCount();
      while (queue.droppedCount() == drops && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    }
  }
  // The producer uses the queue by reference, so it has to finish before the final checks and
  // before the queue is destroyed.
  producer.join();
  EXPECT_EQ(expected, kMessages);
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(queue.pop(&out)); // nothing duplicated at the end
  EXPECT_GT(queue.droppedCount(), 0u) << "the pool never ran full";
}

} // namespace
