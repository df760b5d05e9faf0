#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rules/larger_than_life_rule.hpp"

namespace morvanto::gpu {

// One read of the summed-area table by the next-state pass: the table at the cell's own
// position plus (dx, dy), times coefficient (a 32-bit pattern: negative weights wrap, and so do
// the sums, exactly).
struct TableRead {
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t coefficient;
};

// The reads that make a cell's count from the summed-area table, whose entry (i, j) holds the
// live cells of the unrolled plane's columns 0 .. i and rows 0 .. j, where column i holds the
// torus's column i - 1 - range (rows alike): four corners per block of equal weight, reads of
// one position merged and those that cancel left out.
std::vector<TableRead> count_reads(const LargerThanLifeRule& rule);

// The same from the row sums alone (entry (i, j): the plane's row j, columns 0 .. i): two ends
// per run of equal weight in each row of the shape. Fewer than the table's for shapes of many
// short blocks (diamonds, circles), and it spares the passes down the columns.
std::vector<TableRead> row_sum_reads(const LargerThanLifeRule& rule);

// The unrolled plane's live cells (state 1) as words of 32 columns, bit b of word q for column
// 32 q + b (0 past the plane's last column), to colour attachment 0, and the number of them in
// each word to attachment 1. Uniforms: states (usampler2D), gridSize, shift (the torus column
// and row of the plane's (0, 0), each in 0 .. side - 1), planeWidth.
std::string pack_fragment_source();

// The plane's prefix sums along its rows from the words and the prefix sums of their counts
// (the counts of the words up to each, from prefix passes): a column's sum is the sum of the
// words before its own plus its own word's bits up to it. Uniforms: words, wordSums
// (usampler2D).
std::string row_sums_fragment_source();

// Down the columns the row sums go in blocks of kColumnBlock rows: the sum of each block of
// each column (Uniforms: sums, planeHeight), and, after prefix passes over those, each cell's
// sum down its column as the blocks' before its own plus its own block's rows up to it
// (Uniforms: rowSums, blockSums).
std::string block_sums_fragment_source();
std::string column_sums_fragment_source();

// One prefix pass: each texel adds `radix` partial sums `stride` apart, towards the origin;
// after passes of strides 1, radix, radix^2, ... each texel holds the sum up to it. Uniforms:
// sums (usampler2D), stride (ivec2, along one axis).
std::string prefix_fragment_source(int radix);

// The prefix sums of a short axis in one pass: each texel adds every one before it. Uniforms:
// sums (usampler2D), axis (ivec2, (1, 0) along the rows or (0, 1) down the columns).
std::string short_prefix_fragment_source();

// The next state of a rule's cells. With few reads they are compiled into the text; with more
// (weighted shapes of a large range) they come from `reads` (isampler2D, kReadsPerRow texels a
// row: dx, dy, coefficient) and the count of them from the uniform readCount. The birth and
// survival sets are the usampler2D countSets (kSetWordsPerRow words a row, 16 counts a word,
// two bits each: bit 0 born, bit 1 survives). Other uniforms: states, sums (usampler2D).
// `at_source_cell`: the cell is not the fragment's own but the one at the varying SourceCell
// (texels), for drawing a bounded grid's ring (byte_halo_fill.hpp).
std::string next_state_fragment_source(const LargerThanLifeRule& rule,
                                       const std::vector<TableRead>& reads, bool reads_in_texture,
                                       bool at_source_cell = false);

inline constexpr std::size_t kMostCompiledReads = 256;
inline constexpr std::int32_t kColumnBlock = 8;
inline constexpr std::uint32_t kReadsPerRow = 1024;
inline constexpr std::uint32_t kSetWordsPerRow = 1024;
inline constexpr std::uint32_t kCountsPerSetWord = 16;

}  // namespace morvanto::gpu
