#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cpu/halo_fill.hpp"

// Bands for a ring whose cells copy the rows at the other end of the grid (a cross-surface: the
// ring column of row y copies row h - 1 - y, the ring row below copies the top row). A band of
// consecutive rows would need another band's cells every generation; a band made of rows
// [a, b) of the lower half together with their mirror images [H - b, H - a) holds them itself,
// so it can step several generations between two meetings, each half copied with `halo` rows
// of its neighbours either side as a band of consecutive rows is.
namespace morvanto::cpu {

struct BandWindow {
    std::uint32_t start;  // padded rows [start, end)
    std::uint32_t end;
};

// Band p of `bands` over a grid of `height` padded rows: its lower and upper windows. The two
// meet (or share the middle row of an odd height) in the last band, and the first band's wrap
// round the grid's top and bottom ring rows.
std::array<BandWindow, 2> mirrored_band(std::uint32_t height, unsigned bands, unsigned band);

// Generations between two meetings of mirrored bands: as many as a band of consecutive rows as
// thick as both windows together would run.
std::uint32_t mirrored_halo(std::uint32_t height, unsigned bands);

// Rows of the largest band's copy: both windows with `halo` rows either side.
std::uint32_t mirrored_copy_rows(std::uint32_t height, unsigned bands, std::uint32_t halo);

// Where each padded row lies in a band's copy (window 0's rows first, then window 1's, each
// from `halo` rows before its start): row_index[y] is the copy row of y furthest from its
// window's stale edges, or -1 where the copy holds no y. `centre`, when given, receives that
// distance (how many generations the row stays fresh in the copy), -1 for rows not held.
void index_band_copy(const std::array<BandWindow, 2>& windows, std::uint32_t halo,
                     std::uint32_t height, std::int32_t* row_index, std::int32_t* centre);

// Whether mirrored bands compute this ring exactly: for every band, every row of its copy that
// is still fresh in generation i reads its ring from rows that are still fresh then too.
bool mirrored_bands_hold_ring(const HaloPlan& plan, std::uint32_t height, unsigned bands,
                              std::uint32_t halo);

}  // namespace morvanto::cpu
