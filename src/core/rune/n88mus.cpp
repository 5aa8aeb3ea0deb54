/*
 * Recognizes N88-BASIC PLAY music files and turns one of their pieces into music data with an
 * instrument map. find_n88_music keeps the first candidate file that validate_n88_music accepts.
 * load_n88_music then runs parse_n88_music, which reads a piece's order rows, common text and
 * per-channel MML lines in either the quoted-item or the byte-record layout, and then
 * convert_n88_music. The conversion feeds each channel's text through n88_parse_play into one
 * MmlState, whose pending note n88_emit_note flushes as note codes, each preceded only by the
 * octave, gate, voice or volume commands that changed. A shared list of (voice, attenuation) pairs
 * becomes both the voice records in the music data and the entries of build_instrument_map.
 */
#include "core/rune/n88mus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessel3 {

namespace {

// Voice records in a compact row: four operators {AR, DR, SR, RR, SL, TL, KS,
// ML, DT} (DT from -3 to 3), then feedback/algorithm and the operator mask.
// Record 0 is the one every piece's first instrument uses; the others are
// general-purpose voices, and 81 is a plain sine (one operator at multiple 1).
constexpr int16_t kN88Rows[82][38] = {
    {31, 12, 4, 10, 1, 32, 0, 12, 0, 31, 2, 4, 6, 15, 57, 3, 15, 1, 31, 12, 4, 6, 0, 30, 0, 1, 0, 31, 5, 7, 7, 2, 0, 2,
     3, -1, 58, 15},
    {19, 5, 7, 10, 8, 37, 0, 1, 1, 22, 11, 6, 11, 3, 28, 2, 1, -2, 21, 3, 1, 10, 13, 45, 1, 2, -1, 26, 8, 2, 12, 0, 2, 1, 5, -3, 17, 15},
    {23, 21, 6, 3, 9, 22, 1, 7, -3, 29, 5, 3, 4, 15, 33, 0, 7, 1, 28, 6, 1, 5, 5, 26, 0, 5, 3, 27, 13, 2, 8, 7, 5, 1, 1, 2, 16, 15},
    {27, 19, 5, 5, 12, 28, 1, 2, -2, 31, 17, 6, 4, 9, 3, 1, 5, -1, 25, 14, 8, 12, 10, 39, 2, 0, -2, 25, 13, 4, 9, 1, 10, 0, 1, -1, 44, 15},
    {30, 9, 8, 8, 9, 62, 0, 2, -1, 29, 20, 4, 11, 15, 26, 1, 1, 3, 18, 3, 7, 11, 5, 47, 1, 1, -2, 21, 13, 5, 5, 10, 4, 2, 2, -3, 18, 15},
    {23, 2, 5, 12, 5, 34, 1, 1, -2, 23, 11, 6, 9, 6, 3, 1, 1, -2, 31, 4, 7, 6, 6, 9, 2, 2, 0, 23, 13, 5, 7, 2, 2, 1, 3, -1, 62, 15},
    {31, 6, 5, 10, 0, 20, 2, 0, 1, 22, 15, 9, 11, 11, 11, 2, 4, 3, 28, 2, 7, 11, 12, 41, 1, 0, -3, 24, 17, 1, 10, 2, 0, 0, 3, 0, 20, 15},
    {21, 17, 5, 12, 14, 36, 2, 4, 1, 20, 12, 8, 3, 11, 2, 2, 0, 1, 28, 20, 6, 4, 4, 23, 2, 7, 0, 23, 7, 9, 5, 0, 5, 0, 0, 2, 4, 15},
    {26, 16, 5, 7, 7, 42, 2, 3, -2, 30, 6, 9, 4, 6, 40, 0, 3, 3, 27, 15, 3, 5, 3, 49, 0, 2, -1, 20, 10, 6, 5, 6, 10, 1, 4, 0, 40, 15},
    {27, 17, 2, 5, 6, 25, 2, 2, 3, 24, 17, 4, 5, 10, 57, 2, 7, -3, 28, 8, 9, 8, 13, 22, 2, 1, 0, 24, 5, 2, 5, 5, 9, 1, 3, -1, 1, 15},
    {21, 19, 0, 7, 12, 53, 0, 2, 2, 18, 10, 1, 6, 7, 5, 2, 2, 0, 19, 17, 0, 11, 12, 4, 0, 1, 0, 29, 11, 4, 5, 0, 0, 2, 3, 0, 30, 15},
    {18, 2, 8, 5, 11, 49, 2, 1, 0, 21, 7, 3, 4, 1, 24, 0, 1, 2, 19, 10, 2, 7, 5, 19, 0, 1, 2, 20, 10, 4, 6, 2, 4, 2, 2, 1, 19, 15},
    {28, 3, 7, 12, 2, 54, 2, 3, 1, 21, 14, 7, 7, 1, 47, 0, 4, 2, 22, 3, 1, 6, 11, 36, 0, 7, -2, 26, 7, 2, 4, 7, 8, 0, 2, -1, 8, 15},
    {30, 15, 2, 6, 2, 47, 0, 4, -3, 22, 12, 1, 6, 7, 40, 0, 1, -2, 19, 6, 1, 4, 0, 37, 0, 5, 2, 24, 5, 2, 5, 4, 4, 0, 2, 2, 11, 15},
    {20, 20, 0, 10, 11, 42, 2, 2, -3, 27, 1, 5, 12, 9, 52, 0, 7, -1, 29, 12, 6, 10, 11, 39, 0, 0, -3, 21, 11, 8, 5, 6, 6, 2, 7, 0, 16, 15},
    {24, 14, 0, 3, 10, 52, 0, 5, -3, 26, 0, 3, 9, 14, 10, 0, 7, 1, 30, 9, 9, 6, 2, 49, 1, 1, -3, 22, 13, 9, 7, 9, 9, 0, 0, 0, 52, 15},
    {27, 6, 1, 11, 0, 7, 2, 1, -3, 30, 21, 1, 12, 1, 5, 2, 7, 3, 29, 7, 7, 10, 7, 4, 1, 0, -2, 27, 2, 4, 3, 9, 4, 0, 2, 0, 7, 15},
    {31, 0, 2, 10, 15, 49, 1, 0, 0, 24, 9, 7, 3, 11, 19, 2, 4, -3, 25, 21, 9, 10, 14, 38, 2, 0, -2, 18, 20, 3, 5, 1, 8, 0, 2, -2, 9, 15},
    {27, 10, 0, 5, 5, 50, 0, 0, 0, 19, 10, 0, 6, 13, 18, 1, 0, 3, 24, 21, 9, 5, 10, 22, 2, 4, -3, 22, 9, 5, 6, 7, 2, 0, 1, -1, 58, 15},
    {28, 3, 6, 10, 14, 59, 2, 1, 1, 31, 14, 3, 11, 4, 49, 2, 0, -1, 28, 11, 2, 3, 8, 59, 0, 5, -3, 24, 0, 0, 8, 10, 9, 0, 0, 2, 35, 15},
    {30, 3, 5, 10, 1, 23, 2, 5, 0, 23, 13, 1, 5, 12, 3, 0, 7, 0, 18, 1, 9, 3, 12, 3, 2, 0, -2, 26, 13, 7, 10, 4, 2, 1, 7, -2, 5, 15},
    {27, 6, 4, 11, 7, 8, 0, 2, -1, 31, 12, 8, 5, 8, 0, 1, 7, -2, 21, 6, 1, 7, 5, 7, 1, 1, 0, 25, 19, 0, 5, 10, 3, 0, 0, 0, 7, 15},
    {29, 14, 2, 12, 7, 59, 2, 2, -3, 31, 7, 9, 9, 4, 6, 2, 1, -1, 22, 2, 6, 8, 7, 2, 2, 5, -2, 27, 1, 3, 10, 11, 4, 2, 3, -2, 45, 15},
    {18, 19, 9, 3, 2, 5, 2, 2, 1, 30, 5, 6, 10, 4, 2, 2, 0, -3, 31, 3, 8, 8, 11, 6, 2, 4, 1, 27, 4, 9, 7, 11, 8, 1, 2, 3, 7, 15},
    {31, 14, 4, 9, 5, 6, 1, 1, 1, 21, 20, 9, 10, 3, 2, 2, 5, -3, 25, 15, 8, 8, 14, 3, 1, 1, 3, 27, 18, 5, 8, 3, 0, 0, 1, -2, 7, 15},
    {28, 19, 5, 8, 14, 45, 2, 2, 2, 25, 2, 3, 9, 15, 30, 1, 3, 2, 24, 13, 2, 3, 1, 40, 0, 7, 2, 30, 14, 4, 7, 11, 8, 1, 2, 3, 26, 15},
    {31, 6, 8, 11, 9, 51, 1, 1, -3, 28, 20, 9, 3, 8, 38, 2, 0, -3, 21, 12, 2, 10, 2, 42, 0, 1, -2, 18, 2, 0, 7, 6, 5, 0, 2, -2, 51, 15},
    {21, 11, 5, 9, 8, 20, 0, 0, 0, 23, 0, 6, 9, 8, 40, 0, 5, -2, 24, 11, 6, 5, 12, 31, 1, 2, -1, 18, 13, 5, 9, 2, 10, 2, 7, 2, 59, 15},
    {23, 17, 7, 11, 9, 29, 0, 2, 2, 28, 20, 9, 5, 8, 6, 0, 2, 1, 27, 9, 6, 4, 7, 49, 0, 2, -1, 31, 8, 1, 11, 10, 7, 2, 2, -2, 20, 15},
    {30, 4, 9, 12, 3, 50, 0, 1, -2, 19, 3, 4, 12, 9, 58, 1, 4, -2, 29, 15, 1, 5, 7, 47, 0, 7, 0, 26, 13, 7, 3, 2, 9, 2, 1, -3, 3, 15},
    {20, 11, 4, 3, 12, 58, 1, 1, 3, 27, 3, 6, 9, 5, 29, 2, 1, -1, 18, 4, 2, 11, 15, 61, 1, 4, 2, 25, 9, 0, 12, 9, 10, 2, 5, 1, 58, 15},
    {29, 6, 7, 12, 9, 32, 2, 5, 3, 24, 7, 5, 7, 12, 3, 2, 4, 1, 27, 19, 7, 10, 4, 3, 1, 5, 3, 19, 21, 8, 9, 2, 0, 0, 3, 0, 62, 15},
    {24, 20, 9, 5, 12, 54, 2, 2, -3, 19, 2, 5, 11, 1, 35, 1, 1, 0, 20, 17, 2, 10, 5, 36, 2, 0, -1, 28, 13, 4, 7, 8, 10, 2, 1, -3, 18, 15},
    {25, 9, 5, 11, 1, 41, 1, 4, -2, 26, 7, 7, 9, 10, 27, 2, 1, 3, 23, 21, 7, 5, 15, 29, 1, 1, 0, 21, 15, 0, 3, 7, 5, 0, 2, -2, 0, 15},
    {20, 15, 6, 6, 13, 49, 2, 3, 1, 23, 20, 2, 8, 6, 20, 0, 4, -3, 23, 7, 8, 6, 1, 33, 1, 0, 2, 20, 6, 8, 8, 0, 2, 2, 0, 2, 50, 15},
    {20, 3, 9, 3, 1, 2, 1, 2, -2, 27, 1, 9, 9, 5, 10, 1, 3, 3, 28, 7, 4, 8, 0, 0, 0, 0, 2, 28, 16, 5, 11, 7, 3, 1, 1, 2, 7, 15},
    {30, 12, 2, 10, 11, 42, 0, 1, 2, 25, 10, 6, 8, 1, 63, 2, 1, 3, 21, 1, 7, 7, 11, 49, 0, 1, -2, 30, 2, 8, 11, 3, 4, 1, 0, 0, 34, 15},
    {23, 14, 6, 7, 12, 3, 1, 2, 1, 20, 3, 3, 8, 13, 5, 2, 5, -1, 29, 8, 8, 12, 5, 7, 1, 1, -2, 22, 4, 7, 9, 1, 5, 2, 1, 0, 7, 15},
    {21, 4, 2, 11, 1, 54, 2, 5, 2, 24, 14, 3, 5, 3, 11, 0, 0, 3, 22, 7, 7, 9, 5, 49, 1, 1, 1, 22, 18, 1, 5, 15, 9, 1, 3, 2, 20, 15},
    {18, 7, 6, 8, 8, 23, 1, 3, -1, 24, 4, 3, 12, 8, 3, 0, 3, 0, 25, 12, 0, 12, 7, 0, 0, 0, 0, 23, 0, 8, 3, 7, 5, 2, 1, 2, 5, 15},
    {30, 2, 2, 5, 10, 29, 2, 0, -1, 26, 4, 4, 11, 7, 0, 1, 1, 3, 23, 13, 7, 12, 1, 47, 1, 2, 0, 30, 8, 9, 6, 14, 0, 0, 2, 3, 4, 15},
    {31, 13, 4, 12, 14, 36, 1, 4, 3, 22, 16, 9, 6, 13, 47, 1, 7, 0, 29, 1, 1, 4, 2, 19, 0, 2, 3, 24, 14, 8, 7, 15, 8, 1, 1, -3, 42, 15},
    {19, 16, 0, 10, 2, 40, 0, 2, 2, 26, 9, 7, 12, 9, 18, 0, 1, 3, 19, 17, 0, 5, 1, 21, 2, 4, -2, 18, 12, 6, 3, 0, 3, 1, 1, 2, 33, 15},
    {22, 18, 4, 10, 3, 7, 2, 2, -1, 29, 21, 4, 6, 4, 0, 0, 5, 2, 26, 18, 7, 8, 12, 3, 1, 4, 3, 19, 2, 9, 3, 3, 8, 2, 7, 1, 7, 15},
    {25, 5, 1, 5, 13, 58, 2, 1, 1, 18, 19, 1, 9, 4, 26, 0, 1, 0, 22, 14, 8, 9, 5, 60, 0, 2, -1, 31, 15, 6, 6, 14, 10, 0, 5, -3, 41, 15},
    {25, 8, 6, 5, 6, 31, 1, 3, 2, 22, 0, 9, 6, 11, 6, 2, 5, 1, 25, 11, 7, 4, 9, 37, 2, 1, -2, 26, 5, 7, 6, 7, 10, 1, 1, 0, 12, 15},
    {28, 21, 8, 8, 3, 1, 0, 1, 2, 31, 5, 3, 12, 12, 11, 2, 1, -2, 21, 3, 6, 7, 6, 7, 2, 1, 3, 27, 12, 7, 9, 6, 4, 2, 0, 2, 7, 15},
    {31, 21, 5, 10, 2, 50, 2, 5, 2, 19, 17, 9, 7, 12, 0, 2, 1, -1, 24, 1, 3, 5, 8, 7, 1, 1, -2, 25, 8, 6, 8, 5, 6, 1, 4, 2, 22, 15},
    {18, 0, 8, 9, 7, 50, 0, 3, 2, 27, 6, 0, 11, 9, 2, 2, 5, 0, 22, 17, 4, 5, 12, 3, 1, 0, 0, 19, 15, 6, 7, 12, 10, 0, 4, 0, 5, 15},
    {19, 15, 5, 8, 5, 26, 2, 0, -3, 19, 13, 0, 10, 2, 7, 1, 7, 0, 20, 2, 7, 4, 4, 7, 0, 1, -2, 21, 13, 7, 12, 10, 7, 1, 7, 0, 22, 15},
    {18, 14, 0, 11, 8, 2, 0, 0, 0, 22, 12, 2, 10, 5, 4, 1, 3, 3, 31, 12, 9, 12, 5, 9, 0, 5, -3, 23, 21, 0, 3, 1, 11, 0, 2, 1, 7, 15},
    {24, 4, 9, 3, 15, 7, 2, 2, 1, 29, 9, 9, 12, 2, 7, 0, 1, -3, 25, 2, 8, 10, 0, 5, 0, 1, 3, 29, 15, 6, 5, 14, 6, 2, 0, 3, 7, 15},
    {27, 18, 1, 11, 2, 53, 2, 2, 0, 27, 11, 7, 10, 8, 11, 1, 3, 0, 18, 11, 8, 11, 8, 5, 2, 2, 3, 23, 6, 5, 4, 1, 1, 2, 2, -2, 45, 15},
    {20, 15, 7, 5, 8, 28, 2, 2, 1, 30, 8, 3, 8, 1, 7, 1, 0, -3, 29, 16, 0, 10, 13, 9, 2, 4, -1, 28, 15, 3, 12, 9, 11, 1, 2, -3, 29, 15},
    {25, 12, 2, 10, 12, 57, 1, 4, -1, 29, 5, 0, 5, 6, 60, 1, 4, 0, 25, 13, 7, 12, 7, 22, 2, 7, 0, 31, 1, 3, 6, 7, 10, 0, 4, 0, 59, 15},
    {20, 6, 3, 5, 6, 19, 2, 2, -2, 22, 19, 3, 7, 6, 29, 1, 1, 0, 27, 4, 2, 9, 14, 24, 1, 1, -3, 26, 0, 0, 10, 1, 9, 2, 1, -1, 43, 15},
    {18, 9, 2, 4, 14, 55, 1, 1, 0, 28, 15, 4, 9, 2, 38, 2, 5, 2, 25, 13, 7, 9, 13, 55, 0, 1, -2, 25, 7, 3, 4, 1, 2, 0, 2, -3, 16, 15},
    {22, 1, 6, 3, 6, 23, 2, 2, -3, 25, 11, 6, 3, 3, 9, 2, 3, -3, 28, 6, 8, 9, 11, 4, 2, 7, 0, 28, 19, 6, 4, 2, 2, 1, 0, -2, 46, 15},
    {27, 21, 4, 12, 6, 32, 0, 2, 0, 24, 10, 8, 3, 10, 49, 2, 1, -1, 28, 11, 4, 9, 4, 22, 0, 3, 1, 26, 13, 6, 12, 12, 6, 2, 2, -1, 43, 15},
    {18, 0, 3, 5, 11, 53, 0, 1, -2, 23, 18, 0, 5, 11, 9, 1, 1, 3, 26, 20, 0, 5, 11, 38, 2, 3, -2, 28, 13, 4, 5, 0, 11, 2, 1, 2, 44, 15},
    {25, 3, 1, 8, 11, 36, 2, 1, 0, 31, 11, 9, 3, 6, 5, 0, 1, 2, 28, 17, 4, 5, 6, 47, 1, 4, 2, 23, 14, 7, 6, 12, 0, 0, 1, -2, 20, 15},
    {25, 18, 8, 4, 15, 27, 0, 1, -3, 26, 9, 7, 8, 15, 19, 0, 2, -3, 25, 3, 6, 9, 11, 41, 1, 7, -2, 28, 10, 9, 8, 7, 11, 1, 1, -3, 17, 15},
    {30, 6, 0, 10, 11, 22, 0, 1, 2, 23, 0, 0, 12, 12, 52, 2, 0, -1, 24, 18, 3, 7, 4, 30, 0, 0, 3, 24, 15, 7, 7, 12, 7, 0, 1, 0, 32, 15},
    {26, 3, 9, 5, 8, 58, 1, 5, 3, 27, 2, 1, 12, 5, 1, 1, 7, 2, 19, 1, 9, 6, 13, 44, 0, 0, 1, 26, 8, 2, 7, 10, 2, 1, 2, 0, 52, 15},
    {19, 9, 4, 10, 14, 5, 2, 5, -3, 22, 18, 2, 12, 14, 2, 2, 5, 1, 29, 7, 9, 7, 7, 4, 2, 0, 1, 28, 16, 1, 7, 4, 3, 1, 4, 1, 7, 15},
    {18, 0, 9, 7, 13, 9, 0, 1, -1, 29, 10, 3, 4, 11, 8, 2, 5, 1, 26, 20, 0, 7, 2, 5, 2, 2, 0, 26, 8, 9, 7, 11, 11, 1, 2, 1, 7, 15},
    {29, 9, 5, 10, 5, 58, 1, 1, 2, 20, 19, 8, 8, 6, 8, 1, 2, -3, 25, 0, 5, 3, 11, 4, 2, 2, -1, 29, 17, 0, 11, 5, 4, 0, 1, 0, 5, 15},
    {29, 3, 3, 9, 0, 43, 2, 4, 3, 19, 17, 0, 9, 11, 9, 2, 4, -1, 24, 14, 0, 12, 14, 8, 0, 4, 2, 24, 20, 5, 7, 9, 0, 1, 1, 2, 22, 15},
    {27, 13, 7, 9, 12, 42, 1, 1, 3, 24, 15, 3, 6, 3, 23, 0, 4, 3, 30, 8, 7, 5, 12, 59, 1, 7, 2, 22, 14, 2, 12, 15, 9, 2, 2, 0, 1, 15},
    {29, 5, 1, 10, 9, 34, 1, 4, 2, 26, 5, 0, 8, 9, 54, 2, 4, 0, 20, 11, 2, 12, 9, 60, 2, 5, 1, 19, 21, 5, 7, 5, 11, 0, 2, 3, 35, 15},
    {29, 6, 8, 3, 10, 45, 2, 5, -2, 18, 9, 9, 11, 5, 62, 0, 1, -1, 18, 13, 0, 4, 11, 60, 0, 5, 0, 19, 20, 8, 4, 6, 6, 2, 2, 3, 3, 15},
    {23, 11, 6, 3, 1, 20, 1, 3, 1, 24, 17, 2, 12, 14, 57, 1, 3, -1, 23, 19, 1, 6, 4, 41, 1, 7, -2, 19, 3, 3, 10, 2, 2, 2, 2, -2, 42, 15},
    {23, 18, 5, 4, 12, 39, 0, 4, -1, 30, 9, 6, 6, 2, 41, 2, 1, -1, 25, 2, 4, 12, 4, 46, 0, 0, 0, 28, 17, 4, 4, 13, 3, 0, 0, 0, 11, 15},
    {19, 10, 5, 12, 6, 4, 0, 2, -1, 28, 17, 7, 5, 3, 5, 0, 0, -3, 26, 10, 4, 5, 0, 8, 1, 0, 3, 19, 17, 5, 10, 5, 2, 1, 3, 3, 7, 15},
    {20, 0, 2, 5, 1, 23, 2, 7, 3, 26, 8, 6, 7, 12, 4, 2, 5, 1, 29, 19, 8, 4, 0, 10, 2, 1, 3, 27, 18, 1, 10, 14, 5, 0, 1, -1, 14, 15},
    {28, 11, 2, 6, 10, 37, 0, 7, -1, 24, 6, 4, 10, 7, 2, 1, 7, 1, 28, 16, 9, 11, 14, 10, 0, 2, 2, 22, 20, 7, 7, 2, 0, 0, 3, -1, 54, 15},
    {19, 13, 6, 10, 2, 30, 0, 3, 3, 29, 0, 7, 9, 1, 49, 1, 1, -3, 20, 1, 6, 8, 3, 31, 0, 1, 3, 18, 19, 6, 12, 7, 1, 2, 1, 1, 19, 15},
    {20, 9, 8, 9, 5, 46, 2, 4, 1, 31, 2, 7, 10, 11, 23, 0, 3, -2, 26, 7, 0, 4, 5, 57, 0, 1, 0, 24, 14, 3, 12, 9, 7, 2, 2, -3, 40, 15},
    {27, 4, 4, 5, 12, 1, 1, 1, 1, 23, 0, 5, 3, 11, 9, 1, 4, 0, 19, 9, 5, 12, 14, 6, 2, 1, 2, 21, 11, 8, 9, 15, 10, 0, 5, 1, 7, 15},
    {22, 20, 9, 8, 6, 43, 2, 4, 3, 25, 1, 0, 5, 13, 2, 0, 7, -2, 19, 21, 8, 8, 1, 36, 2, 5, -3, 20, 8, 3, 8, 4, 6, 2, 2, 0, 12, 15},
    {18, 5, 1, 9, 1, 50, 2, 0, 3, 27, 10, 1, 6, 14, 53, 0, 0, 1, 20, 6, 9, 5, 11, 37, 2, 3, 3, 31, 21, 9, 12, 2, 1, 2, 1, 3, 8, 15},
    {31, 0, 0, 15, 0, 0, 0, 1, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 31, 0, 0, 15, 0, 127, 0, 1, 0, 7, 1},
};

// Moves each compact row into the table layout: word 0 gets feedback/algorithm, word 1 the
// operator mask, and operator j's nine fields land at words 10 + 10j to 10 + 10j + 8. Operator 3
// therefore ends at word 48, so kN88VoiceWords must be at least 49; words 2-9 and the tenth word
// of each operator stay zero.
constexpr std::array<std::array<int16_t, kN88VoiceWords>, 82> make_n88_table() {
  std::array<std::array<int16_t, kN88VoiceWords>, 82> t{};
  for (size_t v = 0; v < 82; ++v) {
    t[v][0] = kN88Rows[v][36];
    t[v][1] = kN88Rows[v][37];
    for (size_t j = 0; j < 4; ++j)
      for (size_t f = 0; f < 9; ++f) t[v][10 + 10 * j + f] = kN88Rows[v][9 * j + f];
  }
  return t;
}
constexpr auto kN88Table = make_n88_table();

// Program number for each voice record, indexed like kN88Rows; build_instrument_map reads it
// through n88_voice_program.
constexpr uint8_t kPrograms[82] = {
    0,   61,  48, 4,  33, 16, 19, 73, 68, 71, 11, 6,  14, 0,  123, 125, 103, 125, 103, 81, 80,
    61,  61,  56, 48, 49, 4,  5,  4,  25, 33, 34, 16, 17, 19, 19,  73,  72,  68,  71,  9,  11,
    13,  107, 15, 7,  6,  14, 46, 61, 22, 114, 47, 125, 125, 123, 96, 60, 0, 0, 117, 118, 112, 10,
    42,  58,  68, 24, 73, 27, 36, 81, 98, 99, 98, 52, 32, 14, 102, 68, 40, 99};

// Whether the byte sequence of `what` occurs anywhere in bytes; used only to tell the two file
// layouts apart.
bool contains(ByteSpan bytes, std::string_view what) {
  return std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) != bytes.end();
}

// Little-endian 16-bit word at `at` and `at + 1`; callers must first make sure `at + 1` is inside
// b, which validate_n88_music does with its 512-byte minimum and parse_n88_music with its 256-byte
// check.
uint16_t word_at(ByteSpan b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }


// Cap for every decimal number read here, so long digit runs saturate instead of wrapping and the
// result still fits int32_t.
constexpr uint32_t kNumberMax = std::numeric_limits<int32_t>::max();

// Decimal number of an order item: leading spaces, then digits.
uint32_t item_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  uint64_t v = 0;
  // Stops at the first non-digit, so "  12x" gives 12 and an empty or non-numeric item gives 0; a
  // digit run beyond the cap gives kNumberMax.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min<uint64_t>(v * 10 + uint64_t(s[i] - '0'), kNumberMax);
  return uint32_t(v);
}

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2.
int64_t round_half_away(double x) { return int64_t(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

}  // namespace

// The rearranged voice table, built once at compile time.
const std::array<std::array<int16_t, kN88VoiceWords>, 82>& n88_voice_table() { return kN88Table; }

// Voices above 81 take the program of record 81.
uint8_t n88_voice_program(uint32_t voice) { return kPrograms[std::min<uint32_t>(voice, 81)]; }

// Accepts files from 512 bytes up to kN88MaxFileSize whose first 256 bytes are 128 little-endian
// piece starts, each a 1-based 256-byte sector number or 0 for no piece, and keeps a copy of the
// bytes.
std::optional<N88Music> validate_n88_music(ByteSpan bytes) {
  if (bytes.size() < 512 || bytes.size() > kN88MaxFileSize) return std::nullopt;
  N88Music m;
  // Both text markers select quoted items, "[eomml]" alone selects byte records, and a file with
  // neither marker is refused.
  if (contains(bytes, "[eomac]") && contains(bytes, "[eommla]")) {
    m.byte_records = false;
  } else if (contains(bytes, "[eomml]")) {
    m.byte_records = true;
  } else {
    return std::nullopt;
  }
  bool any = false;
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t s = word_at(bytes, 2 * i);
    if (s == 0) continue;
    // A start of 1 would give offset 0, which is the table itself. A start whose offset (s - 1) x
    // 256 is at or past the end refuses the whole file; for example s = 3 needs more than 512
    // bytes.
    if (s == 1 || uint64_t(s - 1) * 256 >= bytes.size()) return std::nullopt;
    any = true;
  }
  // At least one slot must hold a piece.
  if (!any) return std::nullopt;
  // base records whether slot 0 holds a piece. With base 1, piece n is slot n - 1; with base 0,
  // piece n is slot n, as parse_n88_music computes.
  m.base = word_at(bytes, 0) != 0 ? 1 : 0;
  m.bytes.assign(bytes.begin(), bytes.end());
  return m;
}

std::shared_ptr<N88Music> find_n88_music(GameFs& fs) {
  for (const char* name : kN88MusicFileNames) {
    // A name that is missing, unreadable or larger than any N88 music file
    // (refused without being read) leaves the search to the next name.
    auto bytes = gamefs_read_file(fs, name, false, kN88MaxFileSize);
    if (!bytes) continue;
    // The first name whose file validates wins, and later names are not read.
    if (auto m = validate_n88_music(*bytes)) return std::make_shared<N88Music>(std::move(*m));
  }
  return nullptr;
}

// Reads one comma- or CR-separated item of the text layout and moves pos past it and its
// separator. Leading NULs, tabs, LFs, CRs and spaces are skipped, and nothing is returned at the
// end of the bytes or at byte 0x1A.
std::optional<std::string> n88_read_item(ByteSpan b, size_t& pos) {
  while (pos < b.size() && (b[pos] == 0 || b[pos] == '\t' || b[pos] == '\n' || b[pos] == '\r' || b[pos] == ' '))
    ++pos;
  if (pos >= b.size() || b[pos] == 0x1A) return std::nullopt;
  std::string item;
  // A quoted item runs to the closing quote or a CR, so it cannot span lines. Spaces after it and
  // one comma are consumed; for example, a quoted a,b followed by " , 5" yields a,b and then 5.
  if (b[pos] == '"') {
    ++pos;
    while (pos < b.size() && b[pos] != '"' && b[pos] != '\r') item.push_back(char(b[pos++]));
    if (pos < b.size() && b[pos] == '"') ++pos;
    while (pos < b.size() && b[pos] == ' ') ++pos;
    if (pos < b.size() && b[pos] == ',') ++pos;
    return item;
  }
  while (pos < b.size() && b[pos] != '\r' && b[pos] != 0x1A && b[pos] != ',') item.push_back(char(b[pos++]));
  while (!item.empty() && item.back() == ' ') item.pop_back();
  // An unquoted item ends at CR, 0x1A or a comma, with its trailing spaces trimmed. The CR or
  // comma is consumed, but 0x1A is left in place so the next read stops there.
  if (pos < b.size() && (b[pos] == '\r' || b[pos] == ',')) ++pos;
  return item;
}

// Reads one line of the byte-record layout, up to NUL, CR or 0x1A.
std::optional<std::string> n88_read_line(ByteSpan b, size_t& pos) {
  // Skips the LF of a CR LF pair, since the previous call consumed only the CR.
  if (pos < b.size() && b[pos] == '\n') ++pos;
  // NUL or 0x1A at the start of a line ends the reading, while an immediate CR still returns an
  // empty line.
  if (pos >= b.size() || b[pos] == 0 || b[pos] == 0x1A) return std::nullopt;
  std::string line;
  while (pos < b.size() && b[pos] != 0 && b[pos] != '\r' && b[pos] != 0x1A) line.push_back(char(b[pos++]));
  if (pos < b.size() && b[pos] == '\r') ++pos;
  return line;
}

// Reads piece n: its order rows (one line index per channel per row), its common text and up to
// six channels of MML lines. The whole piece is refused when a bound is exceeded or a required
// item is missing.
std::optional<N88Track> parse_n88_music(const N88Music& music, int32_t n) {
  // n below 1 or below base is refused. With base 1, n = 1 reads slot 0; with base 0, n = 1 reads
  // slot 1.
  if (n < 1 || n < music.base) return std::nullopt;
  const int64_t i = int64_t(n) - music.base;
  if (i >= 128) return std::nullopt;
  const ByteSpan b = music.bytes;
  // Guards word_at for music that did not come through validate_n88_music.
  if (b.size() < 256) return std::nullopt;
  const uint32_t s = word_at(b, size_t(2 * i));
  if (s == 0 || uint64_t(s - 1) * 256 >= b.size()) return std::nullopt;
  size_t pos = size_t(s - 1) * 256;
  N88Track t;

  // Text layout: six items per order row, until a row opens with "[eomac]".
  if (!music.byte_records) {
    for (;;) {
      std::array<std::string, 6> group;
      for (auto& item : group) {
        auto it = n88_read_item(b, pos);
        if (!it) return std::nullopt;
        item = std::move(*it);
      }
      // The other five items of the terminating group are read and discarded with it.
      if (group[0] == "[eomac]") break;
      // A row beyond kN88MaxOrder refuses the piece rather than truncating it.
      if (t.order.size() >= kN88MaxOrder) return std::nullopt;
      std::array<uint32_t, 6> rec{};
      // Non-numeric items count as line index 0.
      for (size_t c = 0; c < 6; ++c) rec[c] = item_number(group[c]);
      t.order.push_back(rec);
    }
    // The item after the order table is the common text, which convert_n88_music plays before each
    // channel's first line.
    auto common = n88_read_item(b, pos);
    if (!common) return std::nullopt;
    t.common = std::move(*common);
    for (size_t c = 0; c < 6; ++c) {
      // Channel c's list ends at its own marker, "[eommla]" for channel 0 up to "[eommlf]" for
      // channel 5. Running out of items ends this channel and every later one with what was read.
      const std::string end = std::string("[eomml") + char('a' + c) + "]";
      for (;;) {
        auto it = n88_read_item(b, pos);
        if (!it || *it == end) break;
        if (t.lines[c].size() >= kN88MaxLines) return std::nullopt;
        t.lines[c].push_back(std::move(*it));
      }
    }
  } else {
    // Byte-record layout: each order row is six bytes, one line index per channel, until a 0xFF
    // byte.
    for (;;) {
      if (pos >= b.size()) return std::nullopt;
      // 0xFF is checked only at a row's first byte, so a row whose first index would be 255 ends
      // the table, while 255 in the other five positions is an ordinary index.
      if (b[pos] == 0xFF) {
        ++pos;
        break;
      }
      // A truncated row or too many rows refuses the piece.
      if (b.size() - pos < 6 || t.order.size() >= kN88MaxOrder) return std::nullopt;
      std::array<uint32_t, 6> rec{};
      for (size_t c = 0; c < 6; ++c) rec[c] = b[pos + c];
      pos += 6;
      t.order.push_back(rec);
    }
    // Right after the 0xFF comes the common line.
    auto common = n88_read_line(b, pos);
    if (!common) return std::nullopt;
    t.common = std::move(*common);
    for (size_t c = 0; c < 6; ++c) {
      for (;;) {
        auto line = n88_read_line(b, pos);
        // Every channel ends at the same "[eomml]" marker or at the end of the data, and
        // kN88MaxLines is enforced as in the text layout.
        if (!line || *line == "[eomml]") break;
        if (t.lines[c].size() >= kN88MaxLines) return std::nullopt;
        t.lines[c].push_back(std::move(*line));
      }
    }
  }
  return t;
}

namespace {

// Index of the (voice, attenuation) pair in list. A new pair is appended while fewer than 255
// exist, so every index fits a byte. Once the list is full, the entry with the same voice and the
// nearest attenuation is reused, and entry 0 is used when no entry has that voice.
size_t instrument_index(std::vector<InstrumentEntry>& list, uint32_t voice, uint32_t attenuation) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].first == voice && list[i].second == attenuation) return i;
  if (list.size() < 255) {
    list.emplace_back(voice, attenuation);
    return list.size() - 1;
  }
  size_t best = 0;
  uint32_t best_distance = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].first != voice) continue;
    const uint32_t d = list[i].second > attenuation ? list[i].second - attenuation : attenuation - list[i].second;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Writes a note code with its length, splitting lengths over 65535 into several codes. A part
// below 256 is the code plus one byte; a larger part is code + 13 plus a little-endian word. For
// example, 300 gives code + 13, 0x2C, 0x01, and 70000 gives code + 13 with 65535, then code + 13
// with 4465. A length of 0 still writes code, 0 once.
void write_code(Bytes& out, uint8_t code, uint64_t length) {
  do {
    const uint64_t part = std::min<uint64_t>(length, 65535);
    if (part < 256) {
      out.push_back(code);
      out.push_back(uint8_t(part));
    } else {
      out.push_back(uint8_t(code + 13));
      put_u16_le(out, uint16_t(part));
    }
    length -= part;
  } while (length > 0);
}

}  // namespace

// Flushes the pending note or rest of st into st.out only once, since pending is cleared first; a
// zero-length note writes nothing at all.
void n88_emit_note(MmlState& st) {
  if (!st.pending) return;
  st.pending = false;
  if (st.note_length == 0) return;
  // Rests (note 0) carry no octave, gate, voice or volume commands.
  if (st.note != 0) {
    // Octaves 1-8 are written as 0-7. Each command is written only when it differs from the last
    // one written on this pattern.
    const uint8_t oct = uint8_t(std::clamp(st.note_octave - 1, 0, 7));
    if (st.written_octave != oct) {
      st.out.push_back(0xF0);
      st.out.push_back(oct);
      st.written_octave = oct;
    }
    // Gates 1-8 are written as 0-7.
    const uint8_t gate = uint8_t(st.note_params.gate - 1);
    if (st.written_gate != gate) {
      st.out.push_back(0xF2);
      st.out.push_back(gate);
      st.written_gate = gate;
    }
    const int32_t volume = std::clamp(st.note_params.volume, 0, 15);
    // FM channels select an instrument by voice and attenuation (15 - volume) x 3: volume 15 gives
    // 0, volume 8 gives 21 and volume 0 gives 45. Without an instrument list, index 0 is used.
    if (st.fm) {
      uint8_t index = 0;
      if (st.instruments)
        index = uint8_t(instrument_index(*st.instruments, st.note_params.voice, uint32_t((15 - volume) * 3)));
      if (st.written_voice != index) {
        st.out.push_back(0xF5);
        st.out.push_back(index);
        st.written_voice = index;
      }
    } else {
      // Other channels write volume x 8 + 4, so volumes 0-15 become 4-124.
      const uint8_t v = uint8_t(volume * 8 + 4);
      if (st.written_volume != v) {
        st.out.push_back(0xF9);
        st.out.push_back(v);
        st.written_volume = v;
      }
    }
  }
  write_code(st.out, st.note, st.note_length);
}

namespace {

// Cursor over lower-cased MML text with spaces removed; every read stops at the end of s.
struct MmlReader {
  std::string s;
  size_t i = 0;
  bool at_end() const { return i >= s.size(); }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // Decimal digits at the cursor, saturating at kNumberMax; nothing, with the cursor unmoved, when
  // no digit follows.
  std::optional<uint32_t> number() {
    if (!digit()) return std::nullopt;
    uint64_t v = 0;
    while (digit()) v = std::min<uint64_t>(v * 10 + uint64_t(s[i++] - '0'), kNumberMax);
    return uint32_t(v);
  }
  // A length operand; `fallback` when no number (or 0) is given. Each dot
  // adds half of the previous addition.
  double length(double fallback) {
    auto d = number();
    // Lengths are ticks of 192 / d, so d = 1 gives 192, 4 gives 48 and 8 gives 24; "4." gives 48 +
    // 24 = 72 and "4.." gives 84.
    double add = (d && *d >= 1) ? 192.0 / double(*d) : fallback;
    double total = add;
    while (peek() == '.') {
      ++i;
      add /= 2;
      total += add;
    }
    return total;
  }
  // Net count of sharps ('+' or '#') minus flats ('-') at the cursor, so "+#" gives 2 and "-"
  // gives -1.
  int accidentals() {
    int a = 0;
    for (;;) {
      if (peek() == '+' || peek() == '#') {
        ++a;
      } else if (peek() == '-') {
        --a;
      } else {
        return a;
      }
      ++i;
    }
  }
};

// Advances the running time; answers the ticks added to the rounded time, so
// that the fractions 192 / d leaves never make the lengths drift.
uint64_t advance(MmlState& st, double length) {
  st.time += length;
  // For d = 5 each length is 38.4. The running times 38.4, 76.8 and 115.2 round to 38, 77 and 115,
  // so the notes get 38, 39 and 38 ticks.
  const int64_t rounded = round_half_away(st.time);
  const int64_t delta = std::max<int64_t>(0, rounded - st.last_rounded);
  st.last_rounded = rounded;
  return uint64_t(delta);
}

// Flushes the previous pending note, then holds this one with a snapshot of the current
// parameters, so later v, q, @ or o changes do not reach it.
void start_note(MmlState& st, uint8_t note, int32_t octave, double length) {
  n88_emit_note(st);
  st.pending = true;
  st.note = note;
  st.note_octave = octave;
  st.note_params = st.params;
  st.note_length = advance(st, length);
}

// A tie adds its length to the pending note; with nothing pending, it starts a rest of that
// length.
void extend(MmlState& st, double length) {
  if (!st.pending) {
    start_note(st, 0, st.params.octave, length);
    return;
  }
  st.note_length += advance(st, length);
}

// Floor division by 12 for signed semitones: -1 gives -1, 11 gives 0 and 12 gives 1.
int floor_div12(int a) { return a >= 0 ? a / 12 : -((-a + 11) / 12); }

// Semitone of a note letter above c. Only a-g reach this function, so the default case stands for
// g.
int semitone_of(char c) {
  switch (c) {
    case 'a': return 9;
    case 'b': return 11;
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    default: return 7;
  }
}

}  // namespace

// Applies one MML string to st, turning notes, rests and ties into pending notes and other
// commands into parameter changes. State carries over between calls, so a channel's strings
// continue one another.
void n88_parse_play(MmlState& st, std::string_view text) {
  MmlReader r;
  // Spaces and tabs are dropped and ASCII capitals are lowered before parsing, so "C 4" reads as
  // c4.
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    r.s.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
  }
  while (!r.at_end()) {
    const char c = r.s[r.i++];
    switch (c) {
      case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': {
        const int semitone = semitone_of(c) + r.accidentals();
        const double len = r.length(st.params.length);
        // An accidental can cross an octave: c- gives -1, which is b (note 12) one octave down,
        // and b+ gives 12, which is c (note 1) one octave up.
        const int up = floor_div12(semitone);
        start_note(st, uint8_t(semitone - 12 * up + 1), st.params.octave + up, len);
        break;
      }
      case 'r':
        start_note(st, 0, st.params.octave, r.length(st.params.length));
        break;
      // n takes a raw note number and no length operand: n0 is a rest, and n37 is note 2 in octave
      // 3 (37 % 12 + 1 and 37 / 12). Both use the default length.
      case 'n': {
        auto d = r.number();
        if (!d) break;
        if (*d < 1)
          start_note(st, 0, st.params.octave, st.params.length);
        else
          start_note(st, uint8_t(*d % 12 + 1), int32_t(*d / 12), st.params.length);
        break;
      }
      case '^':
        extend(st, r.length(st.params.length));
        break;
      // '&' followed by a note letter is a tie: that letter's pitch and accidentals are ignored,
      // and only its length extends the pending note. Any other '&' is ignored.
      case '&':
        if (r.peek() >= 'a' && r.peek() <= 'g') {
          ++r.i;
          r.accidentals();
          extend(st, r.length(st.params.length));
        }
        break;
      case 'l':
        // l without a number sets 48 ticks.
        st.params.length = r.length(48);
        break;
      case 'o': {
        auto d = r.number();
        // Octave is clamped to 1-8, with 4 when no number is given.
        st.params.octave = d ? int32_t(std::clamp<uint32_t>(*d, 1, 8)) : 4;
        break;
      }
      case '<':
        st.params.octave = std::max(1, st.params.octave - 1);
        break;
      case '>':
        st.params.octave = std::min(8, st.params.octave + 1);
        break;
      case 'q': {
        auto d = r.number();
        // Gate is clamped to 1-8, with 8 when no number is given.
        st.params.gate = d ? int32_t(std::clamp<uint32_t>(*d, 1, 8)) : 8;
        break;
      }
      case 'v': {
        auto d = r.number();
        st.params.volume = d ? int32_t(std::min<uint32_t>(*d, 15)) : 8;
        break;
      }
      case '@': {
        if (r.peek() == 'v') {
          ++r.i;
          auto d = r.number();
          const uint32_t g = d ? *d : 106;
          // @v maps a wider level onto 0-15 and truncates. A g below 85 gives 0; the default 106
          // gives (106 - 85.25) / 2.65 = 7.8, so 7; and 125 or more gives 15.
          st.params.volume = g < 85 ? 0 : int32_t(std::clamp((double(g) - 85.25) / 2.65, 0.0, 15.0));
        } else if (r.digit()) {
          const uint32_t d = *r.number();
          // A voice above 81 leaves the current voice unchanged.
          if (d <= 81) st.params.voice = d;
        } else if (r.peek() >= 'a' && r.peek() <= 'z') {
          // @ followed by any other letter skips that letter and its number.
          ++r.i;
          r.number();
        }
        break;
      }
      case 't': {
        auto d = r.number();
        // Tempo is clamped to 32-255, with 120 when no number is given.
        st.params.tempo = d ? int32_t(std::clamp<uint32_t>(*d, 32, 255)) : 120;
        // Only the first channel writes tempo, and it flushes the pending note first so the tempo
        // command follows that note.
        if (st.first) {
          n88_emit_note(st);
          // For tempo 120 this is 120 x 48 x 545455 / 480 / 60000 = 109.09, so 109 (0x6D), the
          // same byte convert_n88_music puts at the start of channel 0.
          const double byte = double(st.params.tempo) * 48.0 * 545455.0 / 480.0 / 60000.0;
          st.out.push_back(0xF4);
          st.out.push_back(uint8_t(std::clamp<int64_t>(round_half_away(byte), 1, 255)));
        }
        break;
      }
      // The operands of m, s and y are read and ignored.
      case 'm':
        if (r.peek() == 'b' || r.peek() == 'f')
          ++r.i;
        else
          r.number();
        break;
      case 's':
        r.number();
        break;
      case 'y':
        r.number();
        if (r.peek() == ',') {
          ++r.i;
          r.number();
        }
        break;
      // Any other character is skipped.
      default:
        break;
    }
  }
}

namespace {

// Whether the first note code of a pattern takes time.
bool pattern_has_content(const Bytes& p) {
  size_t i = 0;
  // Skips the one-operand commands that n88_emit_note and the tempo command write; 0xFF ends the
  // pattern before any note.
  while (i < p.size()) {
    const uint8_t c = p[i];
    if (c == 0xFF) return false;
    // Codes 0-0x19 are the notes and rests of write_code. 0x0D and up are the word form, whose
    // length is at least 256, so only a short form with a zero length byte counts as empty.
    if (c <= 0x19) {
      if (c >= 0x0D) return true;
      return i + 1 < p.size() && p[i + 1] != 0;
    }
    if (c == 0xF0 || c == 0xF2 || c == 0xF4 || c == 0xF5 || c == 0xF9)
      i += 2;
    else
      ++i;
  }
  return false;
}

// Writes one 43-byte voice record: feedback/algorithm, then the operator mask (forced to 15 for
// the first entry), then five zero bytes, then nine bytes per operator.
void append_voice(Bytes& out, const std::array<int16_t, kN88VoiceWords>& rec, bool first_entry,
                  uint32_t attenuation) {
  // Carrier operators (bit j = operator j + 1) by algorithm.
  static constexpr uint8_t kCarriers[8] = {0x8, 0x8, 0x8, 0x8, 0xA, 0xE, 0xE, 0xF};
  const int algorithm = rec[0] & 7;
  out.push_back(uint8_t(rec[0] & 0x3F));
  out.push_back(first_entry ? 15 : uint8_t(rec[1] & 0x0F));
  for (int k = 0; k < 5; ++k) out.push_back(0);
  for (size_t j = 0; j < 4; ++j) {
    const int16_t* op = &rec[10 + 10 * j];
    const int ar = op[0], dr = op[1], sr = op[2], rr = op[3], sl = op[4], tl = op[5], ks = op[6], ml = op[7],
              dt = op[8];
    // DT -1 to -3 is stored as 5 to 7 (so -3 gives 7), and 0 to 3 stays as it is.
    const int d = dt < 0 ? 4 - dt : dt;
    uint32_t level = uint32_t(tl & 0x7F);
    // Attenuation is added to carrier levels only; for algorithm 4 (mask 0xA) these are operators
    // 2 and 4. The sum is capped at 127, so TL 120 plus 21 gives 127.
    if (kCarriers[algorithm] & (1u << j)) level = std::min<uint32_t>(level + attenuation, 127);
    // Operator bytes are DT/ML, level, KS/AR, DR, SR, SL/RR and three zero bytes.
    out.push_back(uint8_t(((d & 7) << 4) | (ml & 15)));
    out.push_back(uint8_t(level));
    out.push_back(uint8_t((ks << 6) | (ar & 31)));
    out.push_back(uint8_t(dr & 31));
    out.push_back(uint8_t(sr & 31));
    out.push_back(uint8_t((sl << 4) | (rr & 15)));
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
  }
}

}  // namespace

std::optional<ConvertedMusic> convert_n88_music(const N88Track& track) {
  // Entry 0 is voice 0 at attenuation 21, what volume 8 gives, and append_voice treats it as the
  // first entry.
  std::vector<InstrumentEntry> instruments{{0, 21}};
  struct Kept {
    size_t channel;
    Bytes a, b;
  };
  std::vector<Kept> kept;
  bool content = false;
  for (size_t L = 0; L < 6; ++L) {
    MmlState st;
    // Channels 0-2 use FM instruments, and channels 3-5 use volume commands.
    st.fm = L < 3;
    st.first = L == 0;
    st.instruments = &instruments;
    // Channel 0 opens with tempo byte 0x6D, the value a t120 command yields.
    if (L == 0) st.out = {0xF4, 0x6D};
    const auto& lines = track.lines[L];
    n88_parse_play(st, track.common);
    if (!lines.empty()) n88_parse_play(st, lines[0]);
    n88_emit_note(st);
    Bytes a = std::move(st.out);
    a.push_back(0xFF);
    st.out.clear();
    // The second pattern states octave, gate, voice and volume again: the
    // loop comes back to it from its own end.
    st.written_octave.reset();
    st.written_gate.reset();
    st.written_volume.reset();
    st.written_voice.reset();
    for (size_t k = 1; k < track.order.size(); ++k) {
      const uint32_t index = track.order[k][L];
      if (index < lines.size()) n88_parse_play(st, lines[index]);
    }
    n88_emit_note(st);
    Bytes b = std::move(st.out);
    b.push_back(0xFF);
    const bool a_content = pattern_has_content(a);
    const bool b_content = pattern_has_content(b);
    content = content || a_content || b_content;
    // A silent second pattern becomes a rest of 0xC0 = 192 ticks, the length l1 gives, so the loop
    // always takes time.
    if (!b_content) b = {0x00, 0xC0, 0xFF};
    // Channels 1-5 without lines are left out, and their header words stay 0; channel 0 is always
    // kept.
    if (L != 0 && lines.empty()) continue;
    kept.push_back({L, std::move(a), std::move(b)});
  }
  // A piece in which no pattern takes time is refused.
  if (!content) return std::nullopt;

  // The 40-byte header holds 40 in word 0, where the voice records start, 0x0100 in word 2, and
  // the channel offsets in the words at 4 + 4 x channel.
  Bytes out(40, 0);
  set_u16_le(out, 0, 40);
  set_u16_le(out, 2, 0x0100);
  // Voice records are written in instrument index order, so the index written after 0xF5 picks the
  // matching record.
  for (size_t i = 0; i < instruments.size(); ++i)
    append_voice(out, kN88Table[std::min<uint32_t>(instruments[i].first, 81)], i == 0, instruments[i].second);
  for (const Kept& k : kept) {
    const size_t p = out.size();
    // Offsets are 16-bit: a block starting beyond kConvertedMusicLimit, or data growing past it,
    // refuses the piece.
    if (p > kConvertedMusicLimit) return std::nullopt;
    set_u16_le(out, 4 + 4 * k.channel, uint16_t(p));
    // A channel block holds the offset of the first pattern, the offset of the second, the word
    // 0xFF01, then both patterns. A block at p with a 10-byte first pattern gives offsets p + 6
    // and p + 16.
    put_u16_le(out, uint16_t(p + 6));
    put_u16_le(out, uint16_t(p + 6 + k.a.size()));
    put_u16_le(out, 0xFF01);
    out.insert(out.end(), k.a.begin(), k.a.end());
    out.insert(out.end(), k.b.begin(), k.b.end());
    if (out.size() > kConvertedMusicLimit) return std::nullopt;
  }
  ConvertedMusic result;
  result.music = std::move(out);
  result.instrument_map = build_instrument_map(instruments);
  return result;
}

// Gives nothing when piece n cannot be parsed or has no pattern that takes time.
std::optional<ConvertedMusic> load_n88_music(const N88Music& music, int32_t n) {
  auto track = parse_n88_music(music, n);
  if (!track) return std::nullopt;
  return convert_n88_music(*track);
}

// Builds the instrument map: a 27-byte header, three fixed square records, one 8-byte entry per
// instrument for at most 255 instruments, then a drum table.
Bytes build_instrument_map(const std::vector<InstrumentEntry>& entries) {
  const size_t count = std::min<size_t>(entries.size(), 255);
  std::array<uint8_t, 27> header{};
  header[7] = 64;  // tempo bias: none
  header[24] = 7;  // record size
  header[25] = uint8_t(count);
  header[26] = 1;  // drum entries follow
  Bytes out(header.begin(), header.end());
  static constexpr uint8_t kSquareRecord[7] = {0, 16, 100, 40, 0, 76, 64};
  for (int s = 0; s < 3; ++s) for (uint8_t b : kSquareRecord) out.push_back(b);
  bool row0 = false, row1 = false;
  for (size_t i = 0; i < count; ++i) {
    const auto [v, a] = entries[i];
    uint8_t bank = 0, program = 0, key = 64;
    // Voices 58 and 59 become bank 255 and bank 254 entries with program 0, and each one adds 116
    // drum entries.
    if (v == 58) {
      bank = 255;
      row0 = true;
    } else if (v == 59) {
      bank = 254;
      row1 = true;
    } else {
      program = n88_voice_program(v);
      // Programs 32-39 get key 52 instead of 64.
      key = (program >= 32 && program <= 39) ? 52 : 64;
    }
    // Attenuation a scales the volume by 10 to the power -0.75 x a / 40: a = 0 gives 127, a = 21
    // gives 51 and a = 45 gives 18, and the result is clamped to 1-127.
    const double volume = 127.0 * std::pow(10.0, -0.75 * double(a) / 40.0);
    const uint8_t vol = uint8_t(std::clamp<int64_t>(round_half_away(volume), 1, 127));
    for (uint8_t b : {uint8_t(i), bank, program, vol, uint8_t(40), uint8_t(0), key, uint8_t(64)}) out.push_back(b);
  }
  // The drum count is 0, 116 or 232. Each drum entry is a row, a key from 0 to 115, and 38 for row
  // 0 or 56 for row 1.
  out.push_back(uint8_t((row0 ? 116 : 0) + (row1 ? 116 : 0)));
  if (row0)
    for (uint8_t k = 0; k < 116; ++k) for (uint8_t b : {uint8_t(0), k, uint8_t(38)}) out.push_back(b);
  if (row1)
    for (uint8_t k = 0; k < 116; ++k) for (uint8_t b : {uint8_t(1), k, uint8_t(56)}) out.push_back(b);
  return out;
}

}  // namespace tessel3
