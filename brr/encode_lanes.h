// encode_lanes.h - the search within a block and the nearest-nibble paths on vector lanes
// (encode_lanes.cpp), as the search of one block after another calls them for either measure.
#pragma once
#include <cstdint>
#include <vector>

#include "brr/encode_vectors.h"

// The search within a block for at most kSideWidth paths at filter f, shift s, with the result
// of the sorted insert, from the kept states start[0..starts) (best first), under limit (a
// whole-path error). Returns false, having offered nothing to kept, where only the sorted
// insert gives the same result.
template <typename M>
bool TrellisSideAny(int f, const typename M::Block& blk, int s, size_t width,
                    const std::vector<Path>& start, size_t starts, int64_t limit, Lattice& lat,
                    Kept& kept);

// Fills table for filters 0..filters-1 from the start histories and shifts in it, where the
// processor has the lanes that make it faster than one path after another; returns false
// otherwise, or where a path that stays allowed saturates its error.
template <typename M>
bool GreedyTableAny(const typename M::Block& blk, int filters, const Window* win,
                    typename M::Block::Table& table);
