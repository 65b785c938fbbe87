// The flute's sample loop, compiled once per instruction set (this file
// includes itself through hwy/foreach_target.h) and picked at run time.
//
// Every wave of the flute's network travels a line of at least one sample,
// so within a sample no element reads what another writes: the junctions
// can be stepped together. Each direction of each line becomes a lane of a
// ring of rows (row = sample modulo the ring's length): a junction writes
// its lane of the current row and reads the row its line's delay back. The
// bore's sections have delays of their own: their reads take whole rows,
// one for each delay, each masked to the lanes of that delay (a handful,
// cheaper than a gather); the holes all share one length, so theirs are
// whole rows.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/wave_guide/flute_bore.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cstdint>
#include <cstring>

#include "hwy/highway.h"
#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/flute_jet.h"

#ifndef KVF_FLUTE_BORE_RINGS
#define KVF_FLUTE_BORE_RINGS
namespace kvf_flute_bore {

constexpr int kLanes = 16;         // junctions side by side (sections: one more)
constexpr int kMaxRows = 128;      // rows of the bore's rings
constexpr int kMaxHoleRows = 16;   // rows of the holes' rings

// The rings and the junctions' coefficients of one block. The bore's rings
// have a row more than they use: the junctions' rightward waves are stored
// one lane on (junction k feeds section k + 1), and the last row's store
// runs into it.
struct Rings {
  alignas(64) float right[(kMaxRows + 1) * kLanes];  // lane j: section j, toward the far end
  alignas(64) float left[(kMaxRows + 1) * kLanes];   // lane j: section j, toward the mouth
  alignas(64) float open_in[kMaxHoleRows * kLanes];  // lane k: hole k, junction to its open end
  alignas(64) float open_back[kMaxHoleRows * kLanes];
  alignas(64) float closed_in[kMaxHoleRows * kLanes];
  alignas(64) float closed_back[kMaxHoleRows * kLanes];
  // The junctions' reads from the bore, by groups of lanes with one delay:
  // group g takes the lanes set in its mask (all bits) from the row its
  // delay back, lane k of the rightward ring (left side) or lane k + 1 of
  // the leftward ring (right side).
  alignas(64) float l_mask[kLanes][kLanes];
  alignas(64) float r_mask[kLanes][kLanes];
  int l_delay[kLanes], r_delay[kLanes];
  int l_groups, r_groups;
  alignas(64) float w_left[kLanes], w_right[kLanes], w_open[kLanes], w_closed[kLanes];
  alignas(64) float open_gain[kLanes], closed_gain[kLanes], a[kLanes], b[kLanes];
  alignas(64) float open_input[kLanes], open_output[kLanes];  // the open ends' last in and out
  int mask, hole_mask;  // rows - 1
  int hole_delay;
  int sections;         // junctions + 1
  int delay[kLanes];    // per section
};


// The junctions' coefficients as the fingering left them.
inline void load_coefficients(Rings& r, const t_wg_network* n) {
  for (int k = 0; k < n->node_count; ++k) {
    const t_wg_node& node = n->nodes[k];
    r.w_left[k] = node.w_left;
    r.w_right[k] = node.w_right;
    r.w_open[k] = node.w_open;
    r.w_closed[k] = node.w_closed;
    r.open_gain[k] = node.open_gain;
    r.closed_gain[k] = node.closed_gain;
    r.a[k] = node.a;
    r.b[k] = node.b;
  }
}

}  // namespace kvf_flute_bore
#endif

HWY_BEFORE_NAMESPACE();
namespace kvf_flute_bore {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// The junctions and the holes' far ends at sample t.
HWY_INLINE void step_junctions(Rings& r, uint32_t t) {
  const D d;
  const size_t lanes = hn::Lanes(d);
  const uint32_t mask = static_cast<uint32_t>(r.mask);
  const size_t row = (t & mask) * kLanes;
  size_t l_rows[kLanes], r_rows[kLanes];
  for (int g = 0; g < r.l_groups; ++g)
    l_rows[g] = ((t - static_cast<uint32_t>(r.l_delay[g])) & mask) * kLanes;
  for (int g = 0; g < r.r_groups; ++g)
    r_rows[g] = ((t - static_cast<uint32_t>(r.r_delay[g])) & mask) * kLanes + 1;
  const size_t hole_row = (t & static_cast<uint32_t>(r.hole_mask)) * kLanes;
  const size_t hole_back = ((t - static_cast<uint32_t>(r.hole_delay)) & static_cast<uint32_t>(r.hole_mask)) * kLanes;
  const V closed_reflection = hn::Set(d, 0.99f);
  for (size_t j = 0; j < kLanes; j += lanes) {
    V l = hn::And(hn::Load(d, r.l_mask[0] + j), hn::Load(d, r.right + l_rows[0] + j));
    for (int g = 1; g < r.l_groups; ++g)
      l = hn::Or(l, hn::And(hn::Load(d, r.l_mask[g] + j), hn::Load(d, r.right + l_rows[g] + j)));
    V rr = hn::And(hn::Load(d, r.r_mask[0] + j), hn::LoadU(d, r.left + r_rows[0] + j));
    for (int g = 1; g < r.r_groups; ++g)
      rr = hn::Or(rr, hn::And(hn::Load(d, r.r_mask[g] + j), hn::LoadU(d, r.left + r_rows[g] + j)));
    const V o = hn::Load(d, r.open_back + hole_back + j);
    const V s = hn::Load(d, r.closed_back + hole_back + j);
    const V p = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Load(d, r.w_left + j), l), hn::Mul(hn::Load(d, r.w_right + j), rr)),
                                hn::Mul(hn::Load(d, r.w_open + j), o)),
                        hn::Mul(hn::Load(d, r.w_closed + j), s));
    hn::Store(hn::Sub(p, l), d, r.left + row + j);
    hn::StoreU(hn::Sub(p, rr), d, r.right + row + j + 1);
    hn::Store(hn::Mul(hn::Load(d, r.open_gain + j), hn::Sub(p, o)), d, r.open_in + hole_row + j);
    hn::Store(hn::Mul(hn::Load(d, r.closed_gain + j), hn::Sub(p, s)), d, r.closed_in + hole_row + j);

    // The far ends of the holes: radiating for the open share, closed for
    // the closed share.
    const V u = hn::Load(d, r.open_in + hole_back + j);
    const V previous_out = hn::Load(d, r.open_output + j);
    const V y = hn::Sub(hn::Mul(hn::Add(hn::Load(d, r.open_input + j), u), hn::Load(d, r.a + j)),
                        hn::Mul(previous_out, hn::Load(d, r.b + j)));
    hn::Store(y, d, r.open_back + hole_row + j);
    hn::Store(y, d, r.open_output + j);
    hn::Store(u, d, r.open_input + j);
    hn::Store(hn::Mul(closed_reflection, hn::Load(d, r.closed_in + hole_back + j)), d, r.closed_back + hole_row + j);
  }
}

// The block's samples, the rings filled.
void Run(Rings& r, t_flute_common* c, const t_flute_block& io, float reflection, float gain) {
  t_wg_network* n = c->network;
  t_wg_termination* end = &n->terminations[0];
  const int last = r.sections - 1;
  const uint32_t mask = static_cast<uint32_t>(r.mask);
  const uint32_t mouth_delay = static_cast<uint32_t>(r.delay[0]);
  const uint32_t end_delay = static_cast<uint32_t>(r.delay[last]);
  float end_input = end->previous_input, end_output = end->previous_output;
  const float end_a = end->a, end_b = end->b;
  // The jet's state and the noise generator's stay in registers through
  // the block.
  t_jet_state jet;
  flute_jet_state_copy(jet, *c);
  KvfRandDraws noise;
  for (int i = 0; i < io.frames; ++i) {
    const uint32_t t = static_cast<uint32_t>(i);
    // A pitch the same, bit for bit, as the last sample's selects the same
    // note (a pitch that is not a number keeps the current one).
    const bool same_pitch = i > 0 && std::memcmp(&io.pitch[i], &io.pitch[i - 1], sizeof(float)) == 0;
    if (flute_follow_pitch(c, io.pitch[i], same_pitch))
      load_coefficients(r, n);
    ++c->growth_counter;
    bool grew;
    float p_out;
    const float bore_in = r.left[((t - mouth_delay) & mask) * kLanes];
    const float y = flute_jet_step(jet, *c, io.jet, io.pressure[i], bore_in, reflection, gain,
                                   c->growth_counter >= kFluteGrowthInterval, &grew, &p_out, noise);
    if (grew)
      c->growth_counter = 0;
    r.right[(t & mask) * kLanes] = p_out;
    step_junctions(r, t);
    // The radiating far end of the bore (after the junctions, whose store
    // also covers its lane).
    const float in = r.right[((t - end_delay) & mask) * kLanes + last];
    const float e = (in + end_input + kWgOpenEndOffset) * end_a - end_output * end_b;
    r.left[(t & mask) * kLanes + last] = e;
    end_output = e;
    end_input = in;
    if (io.out)
      io.out[i] = y;
  }
  end->previous_input = end_input;
  end->previous_output = end_output;
  flute_jet_state_copy(*c, jet);
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_flute_bore
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kvf_flute_bore {
HWY_EXPORT(Run);

namespace {

int index_in(const t_chained_list_float* line, const t_cell_float* cell) {
  const std::ptrdiff_t i = cell ? cell - line->first : -1;
  return i >= 0 && i < line->count ? static_cast<int>(i) : -1;
}

int wrap(int i, int count) {
  i %= count;
  return i < 0 ? i + count : i;
}

// A line's cursors as its elements hold them, by cell index.
struct LineCursors {
  const t_chained_list_float* line;
  int left_write, left_read, right_write, right_read;
};

// The cursors stand where the line's construction put them relative to one
// another (they all move one cell a sample).
bool canonical(const LineCursors& l) {
  const int n = l.line->count;
  const int w = l.left_write;
  return w >= 0 && n >= 4 && n % 2 == 0 && l.left_read == wrap(w + n - 1, n) && l.right_write == wrap(w + n / 2, n) &&
         l.right_read == wrap(w + n / 2 - 1, n);
}

int rows_for(int delay) {
  int rows = 1;
  while (rows < delay)
    rows *= 2;
  return rows;
}

// The waves a direction of a line holds now (written 1..delay samples ago)
// into a lane of a ring, and back: the last min(frames, delay + 1) writes,
// which are the cells' contents after the block.
void fill_lane(float* ring, int mask, int lane, const t_chained_list_float* line, int write, int delay) {
  int cell = wrap(write + 1, line->count);
  for (int s = 1; s <= delay; ++s) {
    ring[((0u - static_cast<uint32_t>(s)) & static_cast<uint32_t>(mask)) * kLanes + lane] = line->first[cell].value;
    if (++cell == line->count)
      cell = 0;
  }
}

void empty_lane(const float* ring, int mask, int lane, t_chained_list_float* line, int write, int delay, int frames) {
  const int written = frames < delay + 1 ? frames : delay + 1;
  int cell = wrap(write - frames + 1, line->count);
  for (int s = 1; s <= written; ++s) {
    line->first[cell].value = ring[(static_cast<uint32_t>(frames - s) & static_cast<uint32_t>(mask)) * kLanes + lane];
    if (++cell == line->count)
      cell = 0;
  }
}

// Lanes 0 .. junctions - 1 by the delays they read at (lanes past them with
// the last), one mask of all bits set per group.
void group_lanes(float (*masks)[kLanes], int* delays, int* groups, const int* lane_delay, int junctions) {
  int count = 0;
  for (int k = 0; k < kLanes; ++k) {
    const int delay = lane_delay[k < junctions ? k : junctions - 1];
    int g = 0;
    while (g < count && delays[g] != delay)
      ++g;
    if (g == count) {
      delays[count++] = delay;
      for (int i = 0; i < kLanes; ++i)
        masks[g][i] = 0.0f;
    }
    const uint32_t all = 0xffffffffu;
    std::memcpy(&masks[g][k], &all, sizeof all);
  }
  *groups = count;
}

void move(t_cell_float*& cursor, const t_chained_list_float* line, int frames) {
  cursor = &line->first[wrap(index_in(line, cursor) - frames, line->count)];
}

}  // namespace
}  // namespace kvf_flute_bore

bool flute_bore_run(t_flute_common* c, const t_flute_block& io, float reflection, float gain) {
  using namespace kvf_flute_bore;
  t_wg_network* n = c->network;
  const int junctions = n->node_count;
  if (junctions < 1 || junctions >= kLanes || n->cylinder_count < 2 * junctions + 1 || n->termination_count != 1)
    return false;
  t_wg_termination* end = &n->terminations[0];
  if (end->step != open_termination_step)
    return false;
  // The bore's sections and holes as the flute builds them: section k,
  // hole k and section k + 1 meet at junction k; the mouth writes the
  // first section's left end and the radiating end the last's right end.
  LineCursors tube[kLanes], open[kLanes], closed[kLanes];
  for (int j = 0; j <= junctions; ++j) {
    const t_chained_list_float* line = n->cylinders[j].line;
    if (!line)
      return false;
    tube[j].line = line;
  }
  tube[0].left_write = index_in(tube[0].line, c->bore_write);
  tube[0].left_read = index_in(tube[0].line, c->bore_read);
  for (int k = 0; k < junctions; ++k) {
    const t_wg_node& node = n->nodes[k];
    const t_wg_cylinder& hole = n->cylinders[junctions + 1 + k];
    if (node.step != node_step_three_port || hole.kind != WG_CYLINDER_CHIMNEY || !hole.open_line || !hole.closed_line)
      return false;
    t_cell_float* const* q = node.cursors;
    tube[k].right_read = index_in(tube[k].line, q[WG_LEFT_READ]);
    tube[k].right_write = index_in(tube[k].line, q[WG_LEFT_WRITE]);
    tube[k + 1].left_read = index_in(tube[k + 1].line, q[WG_RIGHT_READ]);
    tube[k + 1].left_write = index_in(tube[k + 1].line, q[WG_RIGHT_WRITE]);
    open[k] = {hole.open_line, index_in(hole.open_line, q[WG_OPEN_WRITE]), index_in(hole.open_line, q[WG_OPEN_READ]),
               index_in(hole.open_line, q[WG_OPEN_FAR]), -1};
    open[k].right_read = open[k].right_write >= 0 ? wrap(open[k].right_write - 1, hole.open_line->count) : -1;
    closed[k] = {hole.closed_line, index_in(hole.closed_line, q[WG_CLOSED_WRITE]),
                 index_in(hole.closed_line, q[WG_CLOSED_READ]), index_in(hole.closed_line, q[WG_CLOSED_FAR]), -1};
    closed[k].right_read = closed[k].right_write >= 0 ? wrap(closed[k].right_write - 1, hole.closed_line->count) : -1;
  }
  if (end->line != tube[junctions].line)
    return false;
  tube[junctions].right_read = index_in(end->line, end->read);
  tube[junctions].right_write = index_in(end->line, end->write);

  alignas(64) Rings r;  // about 21 kB
  int longest = 0;
  for (int j = 0; j <= junctions; ++j) {
    if (!canonical(tube[j]))
      return false;
    r.delay[j] = tube[j].line->count / 2 - 1;
    longest = r.delay[j] > longest ? r.delay[j] : longest;
  }
  r.hole_delay = open[0].line->count / 2 - 1;
  for (int k = 0; k < junctions; ++k)
    if (!canonical(open[k]) || !canonical(closed[k]) || open[k].line->count / 2 - 1 != r.hole_delay ||
        closed[k].line->count / 2 - 1 != r.hole_delay)
      return false;
  // The rings keep each lane's last delay + 1 samples (what the cells hold
  // after the block), and the bore's one more for the shifted store.
  const int rows = rows_for(longest + 2), hole_rows = rows_for(r.hole_delay + 1);
  if (rows > kMaxRows || hole_rows > kMaxHoleRows)
    return false;
  r.mask = rows - 1;
  r.hole_mask = hole_rows - 1;
  r.sections = junctions + 1;
  // The rows in use start silent (lanes past the last section are read
  // into lanes past the last junction only).
  for (float* ring : {r.right, r.left})
    std::memset(ring, 0, sizeof(float) * static_cast<size_t>((rows + 1) * kLanes));
  for (float* ring : {r.open_in, r.open_back, r.closed_in, r.closed_back})
    std::memset(ring, 0, sizeof(float) * static_cast<size_t>(hole_rows * kLanes));
  for (int k = 0; k < kLanes; ++k) {
    // Lanes past the last junction step on zero coefficients from lanes
    // of their own.
    const bool used = k < junctions;
    r.w_left[k] = r.w_right[k] = r.w_open[k] = r.w_closed[k] = 0.0f;
    r.open_gain[k] = r.closed_gain[k] = r.a[k] = r.b[k] = 0.0f;
    r.open_input[k] = used ? n->nodes[k].open_previous_input : 0.0f;
    r.open_output[k] = used ? n->nodes[k].open_previous_output : 0.0f;
  }
  // Lanes past the last junction read with the last one.
  group_lanes(r.l_mask, r.l_delay, &r.l_groups, r.delay, junctions);
  group_lanes(r.r_mask, r.r_delay, &r.r_groups, r.delay + 1, junctions);
  load_coefficients(r, n);
  for (int j = 0; j <= junctions; ++j) {
    fill_lane(r.right, r.mask, j, tube[j].line, tube[j].left_write, r.delay[j]);
    fill_lane(r.left, r.mask, j, tube[j].line, tube[j].right_write, r.delay[j]);
  }
  for (int k = 0; k < junctions; ++k) {
    fill_lane(r.open_in, r.hole_mask, k, open[k].line, open[k].left_write, r.hole_delay);
    fill_lane(r.open_back, r.hole_mask, k, open[k].line, open[k].right_write, r.hole_delay);
    fill_lane(r.closed_in, r.hole_mask, k, closed[k].line, closed[k].left_write, r.hole_delay);
    fill_lane(r.closed_back, r.hole_mask, k, closed[k].line, closed[k].right_write, r.hole_delay);
  }

  HWY_DYNAMIC_DISPATCH(kvf_flute_bore::Run)(r, c, io, reflection, gain);

  const int frames = io.frames > 0 ? io.frames : 0;
  for (int j = 0; j <= junctions; ++j) {
    t_chained_list_float* line = n->cylinders[j].line;
    empty_lane(r.right, r.mask, j, line, tube[j].left_write, r.delay[j], frames);
    empty_lane(r.left, r.mask, j, line, tube[j].right_write, r.delay[j], frames);
  }
  for (int k = 0; k < junctions; ++k) {
    t_wg_node& node = n->nodes[k];
    const t_wg_cylinder& hole = n->cylinders[junctions + 1 + k];
    empty_lane(r.open_in, r.hole_mask, k, hole.open_line, open[k].left_write, r.hole_delay, frames);
    empty_lane(r.open_back, r.hole_mask, k, hole.open_line, open[k].right_write, r.hole_delay, frames);
    empty_lane(r.closed_in, r.hole_mask, k, hole.closed_line, closed[k].left_write, r.hole_delay, frames);
    empty_lane(r.closed_back, r.hole_mask, k, hole.closed_line, closed[k].right_write, r.hole_delay, frames);
    node.open_previous_input = r.open_input[k];
    node.open_previous_output = r.open_output[k];
    const t_chained_list_float* left = n->cylinders[k].line;
    const t_chained_list_float* right = n->cylinders[k + 1].line;
    move(node.cursors[WG_LEFT_READ], left, frames);
    move(node.cursors[WG_LEFT_WRITE], left, frames);
    move(node.cursors[WG_RIGHT_READ], right, frames);
    move(node.cursors[WG_RIGHT_WRITE], right, frames);
    for (int q : {WG_OPEN_READ, WG_OPEN_WRITE, WG_OPEN_FAR})
      move(node.cursors[q], hole.open_line, frames);
    for (int q : {WG_CLOSED_READ, WG_CLOSED_WRITE, WG_CLOSED_FAR})
      move(node.cursors[q], hole.closed_line, frames);
  }
  move(c->bore_write, n->cylinders[0].line, frames);
  move(c->bore_read, n->cylinders[0].line, frames);
  move(end->read, end->line, frames);
  move(end->write, end->line, frames);
  return true;
}
#endif  // HWY_ONCE
