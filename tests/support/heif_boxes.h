// heif_boxes: HEIF files put together for tests from the pictures heif-enc writes
// (its encoder makes no grids and no rotation boxes): a tile's coded picture and its
// decoder configuration taken out of heif-enc's file, and a file of such tiles in a
// grid (or one picture alone) with irot and imir boxes as a phone writes them.
#pragma once
#include <vector>

struct HeifTile {
    std::vector<unsigned char> hvcC;  // the whole 'hvcC' property box
    std::vector<unsigned char> data;  // the coded picture (its item's bytes)
    unsigned width = 0, height = 0;   // from its 'ispe'
};

// The primary picture of a single-picture HEIF file; empty data when there is none.
HeifTile heifTileOf(const std::vector<unsigned char>& file);

// `tiles` (row by row) as a cols x rows grid shown as outW x outH, turned by `irot`
// quarter turns counterclockwise and mirrored about `imir`'s axis (0: vertical,
// 1: horizontal), each -1 for none, in that order. One tile with cols = rows = 1
// is a picture without a grid.
std::vector<unsigned char> heifGridFile(const std::vector<HeifTile>& tiles, int cols, int rows, unsigned outW,
                                        unsigned outH, int irot, int imir);
