// Sample points of a mode set: count points spaced length / (count + 1)
// apart along a body of the given length.
#pragma once

// Index (0 .. count - 1) of the point nearest to position; a fraction rounds
// up only from 0.6. Positions beyond the body give the last point, positions
// before it the first; a zero length or NaN input gives an index in range
// all the same (0 when nothing can be said).
int mode_index_for_position(float length, float position, int count);
