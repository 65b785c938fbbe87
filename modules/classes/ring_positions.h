// Read and write positions of delay lines kept as rings of a power-of-two
// length.
#pragma once

// Moves each position one place on, wrapping with mask (the ring length
// minus one).
template <class... Position> inline void step_ring_positions(int mask, Position&... positions) {
  ((positions = (positions + 1) & mask), ...);
}
