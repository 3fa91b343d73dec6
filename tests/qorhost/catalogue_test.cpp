// Every message the post-fit statements issue or format has a catalogue text
// that takes exactly the arguments they pass, in their order. The table lists
// each (group, number) with the kinds of its arguments:
//   S  a counted text (length, then characters)   s  a terminated text
//   d  an integer                                  g  a double
//   k  a host string
// A text is checked twice: its directives are read and compared with the
// kinds, and then it is formatted by the host with one value of each kind,
// which must consume them all.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "host/message_numbers.h"
#include "qorhost/format.h"
#include "qorhost/host_objects.h"
#include "qorhost/messages.h"

namespace {

// One row of the table the catalogue test walks: the key of a message and the arguments its call
// passes. The type has to stay usable in constant expressions, because the letters of kinds become
// template arguments further down; a std::string or another member that owns memory in its place
// would stop the constexpr table from compiling.
struct Issued {
  // First half of the key that catalogue_find takes. A number alone does not name a message: 218,
  // for example, is listed below under the engine, the design and the level-text groups, as three
  // separate entries.
  int32_t group;
  // Second half of the key. The numbers listed within a group have gaps, so a neighbour of a
  // listed number must not be assumed to be covered by the test.
  int32_t number;
  // One letter per argument in the order of the call, empty when the message takes none. A letter
  // is not the same as a C argument: S stands for two of them, an int length and a pointer, so
  // "Sd" is three C arguments but two letters. The view points at a string literal, which lives as
  // long as the program, so nothing has to be freed or kept alive.
  std::string_view kinds;
};

// Has to be constexpr: format_entry reads the letters at compile time to build an argument list of
// the right types. A new message needs one more row here and nothing else, since the formatters
// and the loop of the test take their size from std::size of this array. The order of the rows
// carries no meaning for the checks. A letter outside S, s, d, g and k does not compile, and a
// text whose directives change needs its row changed with it, or the test stops there.
constexpr Issued kIssued[] = {
    // Group 505.
    {kMessageGroupEngine, 18, "dd"},
    {kMessageGroupEngine, 70, "S"},
    {kMessageGroupEngine, 71, "S"},
    {kMessageGroupEngine, 73, "SS"},
    {kMessageGroupEngine, 74, "Ss"},
    {kMessageGroupEngine, 76, "SS"},
    {kMessageGroupEngine, 77, "SS"},
    {kMessageGroupEngine, 78, ""},
    {kMessageGroupEngine, 79, ""},
    {kMessageGroupEngine, 80, ""},
    {kMessageGroupEngine, 81, "d"},
    {kMessageGroupEngine, 82, "d"},
    {kMessageGroupEngine, 83, "d"},
    {kMessageGroupEngine, 85, ""},
    {kMessageGroupEngine, 86, ""},
    {kMessageGroupEngine, 87, ""},
    {kMessageGroupEngine, 88, "dd"},
    {kMessageGroupEngine, 89, "SS"},
    {kMessageGroupEngine, 90, "d"},
    {kMessageGroupEngine, 91, ""},
    {kMessageGroupEngine, 92, "d"},
    {kMessageGroupEngine, 93, "S"},
    {kMessageGroupEngine, 94, "S"},
    {kMessageGroupEngine, 95, "SS"},
    {kMessageGroupEngine, 96, "S"},
    {kMessageGroupEngine, 98, "S"},
    {kMessageGroupEngine, 99, "S"},
    {kMessageGroupEngine, 100, ""},
    {kMessageGroupEngine, 101, ""},
    {kMessageGroupEngine, 102, ""},
    {kMessageGroupEngine, 103, "d"},
    {kMessageGroupEngine, 104, "S"},
    {kMessageGroupEngine, 105, "S"},
    {kMessageGroupEngine, 106, "S"},
    {kMessageGroupEngine, 107, "S"},
    {kMessageGroupEngine, 108, "S"},
    {kMessageGroupEngine, 109, ""},
    {kMessageGroupEngine, 110, ""},
    {kMessageGroupEngine, 111, ""},
    {kMessageGroupEngine, 112, ""},
    {kMessageGroupEngine, 113, ""},
    {kMessageGroupEngine, 114, ""},
    {kMessageGroupEngine, 115, ""},
    {kMessageGroupEngine, 116, ""},
    {kMessageGroupEngine, 117, ""},
    {kMessageGroupEngine, 118, ""},
    {kMessageGroupEngine, 119, ""},
    {kMessageGroupEngine, 120, ""},
    {kMessageGroupEngine, 121, ""},
    {kMessageGroupEngine, 122, ""},
    {kMessageGroupEngine, 123, ""},
    {kMessageGroupEngine, 124, "d"},
    {kMessageGroupEngine, 125, "d"},
    {kMessageGroupEngine, 126, "S"},
    {kMessageGroupEngine, 127, "S"},
    {kMessageGroupEngine, 128, "S"},
    {kMessageGroupEngine, 129, "S"},
    {kMessageGroupEngine, 130, ""},
    {kMessageGroupEngine, 131, ""},
    {kMessageGroupEngine, 132, ""},
    {kMessageGroupEngine, 133, ""},
    {kMessageGroupEngine, 134, ""},
    {kMessageGroupEngine, 135, ""},
    {kMessageGroupEngine, 136, "S"},
    {kMessageGroupEngine, 137, ""},
    {kMessageGroupEngine, 138, "S"},
    {kMessageGroupEngine, 139, "S"},
    {kMessageGroupEngine, 140, "S"},
    {kMessageGroupEngine, 141, "S"},
    {kMessageGroupEngine, 142, "SSg"},
    {kMessageGroupEngine, 143, "SSg"},
    {kMessageGroupEngine, 144, "SSg"},
    {kMessageGroupEngine, 145, "SSg"},
    {kMessageGroupEngine, 146, "S"},
    {kMessageGroupEngine, 147, "d"},
    {kMessageGroupEngine, 148, ""},
    {kMessageGroupEngine, 149, ""},
    {kMessageGroupEngine, 150, "S"},
    {kMessageGroupEngine, 151, "S"},
    {kMessageGroupEngine, 152, "S"},
    {kMessageGroupEngine, 153, ""},
    {kMessageGroupEngine, 154, ""},
    {kMessageGroupEngine, 157, ""},
    {kMessageGroupEngine, 158, ""},
    {kMessageGroupEngine, 159, ""},
    {kMessageGroupEngine, 160, ""},
    {kMessageGroupEngine, 161, ""},
    {kMessageGroupEngine, 162, ""},
    {kMessageGroupEngine, 164, ""},
    {kMessageGroupEngine, 165, ""},
    {kMessageGroupEngine, 167, ""},
    {kMessageGroupEngine, 168, ""},
    {kMessageGroupEngine, 169, ""},
    {kMessageGroupEngine, 170, ""},
    {kMessageGroupEngine, 171, ""},
    {kMessageGroupEngine, 172, ""},
    {kMessageGroupEngine, 173, ""},
    {kMessageGroupEngine, 174, ""},
    {kMessageGroupEngine, 175, ""},
    {kMessageGroupEngine, 176, ""},
    {kMessageGroupEngine, 177, ""},
    {kMessageGroupEngine, 178, ""},
    {kMessageGroupEngine, 179, ""},
    {kMessageGroupEngine, 180, ""},
    {kMessageGroupEngine, 181, ""},
    {kMessageGroupEngine, 182, ""},
    {kMessageGroupEngine, 183, ""},
    {kMessageGroupEngine, 184, ""},
    {kMessageGroupEngine, 185, ""},
    {kMessageGroupEngine, 186, ""},
    {kMessageGroupEngine, 187, ""},
    {kMessageGroupEngine, 188, ""},
    {kMessageGroupEngine, 189, ""},
    {kMessageGroupEngine, 190, ""},
    {kMessageGroupEngine, 191, ""},
    {kMessageGroupEngine, 192, ""},
    {kMessageGroupEngine, 193, ""},
    {kMessageGroupEngine, 194, ""},
    {kMessageGroupEngine, 195, ""},
    {kMessageGroupEngine, 197, ""},
    {kMessageGroupEngine, 199, ""},
    {kMessageGroupEngine, 200, ""},
    {kMessageGroupEngine, 201, ""},
    {kMessageGroupEngine, 202, ""},
    {kMessageGroupEngine, 203, ""},
    {kMessageGroupEngine, 204, ""},
    {kMessageGroupEngine, 205, ""},
    {kMessageGroupEngine, 206, ""},
    {kMessageGroupEngine, 207, ""},
    {kMessageGroupEngine, 208, ""},
    {kMessageGroupEngine, 209, ""},
    {kMessageGroupEngine, 210, ""},
    {kMessageGroupEngine, 211, ""},
    {kMessageGroupEngine, 212, ""},
    {kMessageGroupEngine, 213, ""},
    {kMessageGroupEngine, 214, ""},
    {kMessageGroupEngine, 215, ""},
    {kMessageGroupEngine, 216, ""},
    {kMessageGroupEngine, 217, ""},
    {kMessageGroupEngine, 218, ""},
    {kMessageGroupEngine, 219, ""},
    {kMessageGroupEngine, 220, ""},
    {kMessageGroupEngine, 221, ""},
    {kMessageGroupEngine, 222, "S"},
    {kMessageGroupEngine, 225, "d"},
    {kMessageGroupEngine, 226, ""},
    {kMessageGroupEngine, 227, ""},
    {kMessageGroupEngine, 230, ""},
    {kMessageGroupEngine, 231, ""},
    {kMessageGroupEngine, 233, "S"},
    {kMessageGroupEngine, 234, ""},
    {kMessageGroupEngine, 235, ""},
    {kMessageGroupEngine, 236, ""},
    {kMessageGroupEngine, 237, ""},
    {kMessageGroupEngine, 241, ""},
    {kMessageGroupEngine, 242, ""},
    {kMessageGroupEngine, 243, ""},
    {kMessageGroupEngine, 247, "SS"},
    {kMessageGroupEngine, 248, "S"},
    {kMessageGroupEngine, 249, "S"},
    {kMessageGroupEngine, 250, ""},
    {kMessageGroupEngine, 251, "S"},
    {kMessageGroupEngine, 252, ""},
    {kMessageGroupEngine, 253, ""},
    {kMessageGroupEngine, 254, ""},
    {kMessageGroupEngine, 255, ""},
    {kMessageGroupEngine, 256, ""},
    {kMessageGroupEngine, 257, ""},
    {kMessageGroupEngine, 258, "S"},
    {kMessageGroupEngine, 259, ""},
    {kMessageGroupEngine, 261, "S"},
    {kMessageGroupEngine, 262, "SS"},
    {kMessageGroupEngine, 264, "dsS"},
    {kMessageGroupEngine, 265, "Sss"},
    {kMessageGroupEngine, 266, ""},
    {kMessageGroupEngine, 267, "S"},
    {kMessageGroupEngine, 268, "d"},
    {kMessageGroupEngine, 269, ""},
    {kMessageGroupEngine, 270, ""},
    {kMessageGroupEngine, 271, ""},
    {kMessageGroupEngine, 272, ""},
    {kMessageGroupEngine, 273, ""},
    {kMessageGroupEngine, 274, ""},
    {kMessageGroupEngine, 275, "S"},
    {kMessageGroupEngine, 276, ""},
    {kMessageGroupEngine, 279, ""},
    {kMessageGroupEngine, 281, "ss"},
    {kMessageGroupEngine, 282, "d"},
    {kMessageGroupEngine, 283, ""},
    {kMessageGroupEngine, 284, ""},
    {kMessageGroupEngine, 285, ""},
    {kMessageGroupEngine, 286, ""},
    {kMessageGroupEngine, 287, ""},
    {kMessageGroupEngine, 288, ""},
    {kMessageGroupEngine, 289, ""},
    {kMessageGroupEngine, 290, ""},
    {kMessageGroupEngine, 291, ""},
    {kMessageGroupEngine, 292, ""},
    {kMessageGroupEngine, 293, ""},
    {kMessageGroupEngine, 294, ""},
    {kMessageGroupEngine, 295, ""},
    {kMessageGroupEngine, 296, ""},
    {kMessageGroupEngine, 297, ""},
    {kMessageGroupEngine, 298, ""},
    {kMessageGroupEngine, 299, ""},
    {kMessageGroupEngine, 300, ""},
    {kMessageGroupEngine, 301, ""},
    {kMessageGroupEngine, 303, "S"},
    {kMessageGroupEngine, 304, "S"},
    {kMessageGroupEngine, 305, "S"},
    {kMessageGroupEngine, 306, "S"},
    {kMessageGroupEngine, 307, ""},
    {kMessageGroupEngine, 308, "g"},
    {kMessageGroupEngine, 309, ""},
    {kMessageGroupEngine, 310, "SSS"},
    {kMessageGroupEngine, 311, "SS"},
    {kMessageGroupEngine, 314, "S"},
    {kMessageGroupEngine, 316, ""},
    {kMessageGroupEngine, 317, ""},
    {kMessageGroupEngine, 318, ""},
    {kMessageGroupEngine, 319, ""},
    {kMessageGroupEngine, 321, "SS"},
    {kMessageGroupEngine, 322, "SS"},
    {kMessageGroupEngine, 323, "SS"},
    {kMessageGroupEngine, 324, "SS"},
    {kMessageGroupEngine, 325, "SS"},
    {kMessageGroupEngine, 326, "SS"},
    {kMessageGroupEngine, 327, ""},
    {kMessageGroupEngine, 329, ""},
    {kMessageGroupEngine, 330, "S"},
    {kMessageGroupEngine, 331, "S"},
    {kMessageGroupEngine, 332, ""},
    {kMessageGroupEngine, 333, "S"},
    {kMessageGroupEngine, 334, "SS"},
    {kMessageGroupEngine, 335, "SS"},
    {kMessageGroupEngine, 336, "S"},
    {kMessageGroupEngine, 337, "S"},
    {kMessageGroupEngine, 338, ""},
    {kMessageGroupEngine, 339, "S"},
    {kMessageGroupEngine, 340, "SS"},
    {kMessageGroupEngine, 341, "SS"},
    {kMessageGroupEngine, 342, "S"},
    {kMessageGroupEngine, 346, ""},
    {kMessageGroupEngine, 347, ""},
    {kMessageGroupEngine, 348, ""},
    {kMessageGroupEngine, 351, "S"},
    {kMessageGroupEngine, 372, ""},
    {kMessageGroupEngine, 373, ""},
    {kMessageGroupEngine, 374, ""},
    {kMessageGroupEngine, 375, "g"},
    {kMessageGroupEngine, 376, "g"},
    {kMessageGroupEngine, 377, ""},
    {kMessageGroupEngine, 378, "s"},
    {kMessageGroupEngine, 379, "ssg"},
    {kMessageGroupEngine, 386, ""},
    {kMessageGroupEngine, 387, ""},
    {kMessageGroupEngine, 389, "S"},
    {kMessageGroupEngine, 390, ""},
    {kMessageGroupEngine, 391, "S"},
    {kMessageGroupEngine, 414, "S"},
    {kMessageGroupEngine, 421, "Ss"},
    {kMessageGroupEngine, 422, "s"},
    {kMessageGroupEngine, 423, "s"},
    {kMessageGroupEngine, 433, "S"},
    {kMessageGroupEngine, 434, "S"},
    {kMessageGroupEngine, 435, ""},
    {kMessageGroupEngine, 436, "S"},
    {kMessageGroupEngine, 437, "SS"},
    {kMessageGroupEngine, 438, "SS"},
    {kMessageGroupEngine, 439, "S"},
    {kMessageGroupEngine, 440, "S"},
    {kMessageGroupEngine, 441, ""},
    {kMessageGroupEngine, 442, "S"},
    {kMessageGroupEngine, 443, "SS"},
    {kMessageGroupEngine, 444, "SS"},
    {kMessageGroupEngine, 445, "S"},
    {kMessageGroupEngine, 446, "S"},
    {kMessageGroupEngine, 447, ""},
    {kMessageGroupEngine, 448, "S"},
    {kMessageGroupEngine, 449, "SS"},
    {kMessageGroupEngine, 450, "SS"},
    {kMessageGroupEngine, 451, "S"},
    {kMessageGroupEngine, 452, "S"},
    {kMessageGroupEngine, 453, ""},
    {kMessageGroupEngine, 454, "S"},
    {kMessageGroupEngine, 455, "SS"},
    {kMessageGroupEngine, 456, "SS"},
    {kMessageGroupEngine, 457, "S"},
    {kMessageGroupEngine, 458, "S"},
    {kMessageGroupEngine, 463, ""},
    {kMessageGroupEngine, 464, ""},
    {kMessageGroupEngine, 465, ""},
    {kMessageGroupEngine, 466, ""},
    {kMessageGroupEngine, 467, "SS"},
    {kMessageGroupEngine, 468, "S"},
    {kMessageGroupEngine, 469, ""},
    {kMessageGroupEngine, 470, ""},
    {kMessageGroupEngine, 471, ""},
    {kMessageGroupEngine, 472, ""},
    {kMessageGroupEngine, 473, ""},
    {kMessageGroupEngine, 474, ""},
    {kMessageGroupEngine, 475, ""},
    {kMessageGroupEngine, 476, ""},
    {kMessageGroupEngine, 477, "S"},
    {kMessageGroupEngine, 478, "S"},
    {kMessageGroupEngine, 479, "S"},
    {kMessageGroupEngine, 480, "g"},
    {kMessageGroupEngine, 481, "g"},
    {kMessageGroupEngine, 482, ""},
    {kMessageGroupEngine, 483, ""},
    {kMessageGroupEngine, 484, ""},
    {kMessageGroupEngine, 485, ""},
    {kMessageGroupEngine, 500, ""},
    {kMessageGroupEngine, 501, "s"},
    {kMessageGroupEngine, 502, "s"},
    {kMessageGroupEngine, 503, "s"},
    {kMessageGroupEngine, 504, "s"},
    {kMessageGroupEngine, 505, "s"},
    {kMessageGroupEngine, 507, "Sss"},
    {kMessageGroupEngine, 508, "S"},
    {kMessageGroupEngine, 509, ""},
    {kMessageGroupEngine, 510, "g"},
    {kMessageGroupEngine, 511, "g"},
    {kMessageGroupEngine, 512, "s"},
    {kMessageGroupEngine, 513, ""},
    {kMessageGroupEngine, 514, "S"},
    {kMessageGroupEngine, 515, ""},
    {kMessageGroupEngine, 517, ""},
    {kMessageGroupEngine, 518, "s"},
    {kMessageGroupEngine, 519, "s"},
    {kMessageGroupEngine, 520, "SS"},
    {kMessageGroupEngine, 521, "ds"},
    {kMessageGroupEngine, 523, ""},
    {kMessageGroupEngine, 524, ""},
    {kMessageGroupEngine, 525, ""},
    {kMessageGroupEngine, 526, "s"},
    {kMessageGroupEngine, 527, "s"},
    {kMessageGroupEngine, 528, ""},
    {kMessageGroupEngine, 529, "s"},
    {kMessageGroupEngine, 530, ""},
    {kMessageGroupEngine, 531, ""},
    {kMessageGroupEngine, 533, "S"},
    {kMessageGroupEngine, 534, "d"},
    {kMessageGroupEngine, 535, ""},
    {kMessageGroupEngine, 536, ""},
    {kMessageGroupEngine, 537, ""},
    {kMessageGroupEngine, 538, "d"},
    {kMessageGroupEngine, 539, "d"},
    {kMessageGroupEngine, 563, ""},
    {kMessageGroupEngine, 564, ""},
    {kMessageGroupEngine, 565, ""},
    {kMessageGroupEngine, 566, ""},
    {kMessageGroupEngine, 567, ""},
    {kMessageGroupEngine, 568, ""},
    {kMessageGroupEngine, 569, ""},
    {kMessageGroupEngine, 570, ""},
    {kMessageGroupEngine, 571, ""},
    {kMessageGroupEngine, 572, ""},
    {kMessageGroupEngine, 573, "g"},
    {kMessageGroupEngine, 574, "g"},
    {kMessageGroupEngine, 575, "g"},
    {kMessageGroupEngine, 576, "g"},
    {kMessageGroupEngine, 586, "gg"},
    {kMessageGroupEngine, 587, ""},
    {kMessageGroupEngine, 588, ""},
    {kMessageGroupEngine, 589, ""},
    {kMessageGroupEngine, 600, "s"},
    {kMessageGroupEngine, 602, "S"},
    {kMessageGroupEngine, 603, ""},
    {kMessageGroupEngine, 605, ""},
    {kMessageGroupEngine, 606, "dSd"},
    {kMessageGroupEngine, 607, ""},
    {kMessageGroupEngine, 608, ""},
    {kMessageGroupEngine, 609, "S"},
    {kMessageGroupEngine, 610, ""},
    {kMessageGroupEngine, 612, "s"},
    {kMessageGroupEngine, 613, ""},
    {kMessageGroupEngine, 614, ""},
    {kMessageGroupEngine, 616, ""},
    {kMessageGroupEngine, 620, ""},
    {kMessageGroupEngine, 621, ""},
    {kMessageGroupEngine, 622, "S"},
    {kMessageGroupEngine, 623, ""},
    {kMessageGroupEngine, 625, "s"},
    {kMessageGroupEngine, 626, ""},
    {kMessageGroupEngine, 627, ""},
    {kMessageGroupEngine, 628, ""},
    {kMessageGroupEngine, 629, ""},
    {kMessageGroupEngine, 630, ""},
    {kMessageGroupEngine, 631, "s"},
    {kMessageGroupEngine, 633, ""},
    {kMessageGroupEngine, 634, ""},
    {kMessageGroupEngine, 635, ""},
    {kMessageGroupEngine, 638, ""},
    {kMessageGroupEngine, 639, "SS"},
    {kMessageGroupEngine, 640, ""},
    {kMessageGroupEngine, 643, ""},
    {kMessageGroupEngine, 644, ""},
    {kMessageGroupEngine, 645, ""},
    {kMessageGroupEngine, 646, ""},
    {kMessageGroupEngine, 647, "SS"},
    {kMessageGroupEngine, 648, ""},
    {kMessageGroupEngine, 650, ""},
    {kMessageGroupEngine, 651, "SS"},
    {kMessageGroupEngine, 652, "k"},
    {kMessageGroupEngine, 653, "k"},
    {kMessageGroupEngine, 654, "gg"},
    {kMessageGroupEngine, 655, ""},
    {kMessageGroupEngine, 670, "g"},
    {kMessageGroupEngine, 671, "g"},
    {kMessageGroupEngine, 700, ""},
    {kMessageGroupEngine, 706, "S"},
    {kMessageGroupEngine, 707, "S"},
    {kMessageGroupEngine, 708, ""},
    {kMessageGroupEngine, 709, ""},
    {kMessageGroupEngine, 710, "g"},
    {kMessageGroupEngine, 711, "g"},
    {kMessageGroupEngine, 712, ""},
    {kMessageGroupEngine, 714, ""},
    {kMessageGroupEngine, 717, "s"},
    {kMessageGroupEngine, 718, ""},
    {kMessageGroupEngine, 719, "s"},
    {kMessageGroupEngine, 720, ""},
    {kMessageGroupEngine, 721, "sdd"},
    {kMessageGroupEngine, 722, "SSSSS"},
    {kMessageGroupEngine, 723, "SSSS"},
    {kMessageGroupEngine, 724, "SSSS"},
    {kMessageGroupEngine, 725, ""},
    {kMessageGroupEngine, 727, "SsS"},
    {kMessageGroupEngine, 728, "ss"},
    {kMessageGroupEngine, 730, ""},
    {kMessageGroupEngine, 731, ""},
    {kMessageGroupEngine, 732, ""},
    {kMessageGroupEngine, 733, "sSS"},
    {kMessageGroupEngine, 734, "sS"},
    {kMessageGroupEngine, 735, ""},
    {kMessageGroupEngine, 737, "s"},
    {kMessageGroupEngine, 738, ""},
    {kMessageGroupEngine, 739, ""},
    {kMessageGroupEngine, 740, "s"},
    {kMessageGroupEngine, 741, "S"},
    {kMessageGroupEngine, 743, ""},
    {kMessageGroupEngine, 744, ""},
    {kMessageGroupEngine, 745, ""},
    {kMessageGroupEngine, 746, ""},
    {kMessageGroupEngine, 747, "S"},
    {kMessageGroupEngine, 748, "S"},
    {kMessageGroupEngine, 749, "sdS"},
    {kMessageGroupEngine, 750, "sSdS"},
    {kMessageGroupEngine, 751, "dsS"},
    {kMessageGroupEngine, 752, "Ss"},
    {kMessageGroupEngine, 786, ""},
    {kMessageGroupEngine, 787, ""},
    {kMessageGroupEngine, 788, ""},
    {kMessageGroupEngine, 789, ""},
    {kMessageGroupEngine, 801, "s"},
    {kMessageGroupEngine, 878, ""},
    {kMessageGroupEngine, 880, "sSs"},
    {kMessageGroupEngine, 882, "SddSS"},
    {kMessageGroupEngine, 883, "SSSdd"},
    {kMessageGroupEngine, 884, "SddSSdd"},
    {kMessageGroupEngine, 885, "S"},
    {kMessageGroupEngine, 886, ""},
    {kMessageGroupEngine, 887, ""},
    {kMessageGroupEngine, 888, "ss"},
    {kMessageGroupEngine, 901, "ss"},
    {kMessageGroupEngine, 902, ""},
    {kMessageGroupEngine, 903, ""},
    {kMessageGroupEngine, 904, "S"},
    {kMessageGroupEngine, 905, "Sds"},
    {kMessageGroupEngine, 906, "Sd"},
    {kMessageGroupEngine, 907, "S"},
    {kMessageGroupEngine, 908, "S"},
    {kMessageGroupEngine, 909, "S"},
    {kMessageGroupEngine, 910, ""},
    {kMessageGroupEngine, 911, ""},
    {kMessageGroupEngine, 912, ""},
    {kMessageGroupEngine, 913, "s"},
    {kMessageGroupEngine, 914, "SS"},
    {kMessageGroupEngine, 915, "SS"},
    {kMessageGroupEngine, 916, "SS"},
    {kMessageGroupEngine, 917, "SS"},
    {kMessageGroupEngine, 918, "S"},
    {kMessageGroupEngine, 919, ""},
    {kMessageGroupEngine, 921, "S"},
    {kMessageGroupEngine, 922, "d"},
    {kMessageGroupEngine, 923, ""},
    {kMessageGroupEngine, 1040, "Sd"},
    {kMessageGroupEngine, 1041, "SS"},
    // Group 172.
    {kMessageGroupDesign, 14, "Sd"},
    {kMessageGroupDesign, 25, ""},
    {kMessageGroupDesign, 218, ""},
    {kMessageGroupDesign, 236, "Sd"},
    {kMessageGroupDesign, 262, ""},
    {kMessageGroupDesign, 394, "S"},
    {kMessageGroupDesign, 398, "SS"},
    {kMessageGroupDesign, 405, "gg"},
    {kMessageGroupDesign, 418, ""},
    {kMessageGroupDesign, 419, ""},
    {kMessageGroupDesign, 420, ""},
    {kMessageGroupDesign, 421, ""},
    {kMessageGroupDesign, 422, ""},
    {kMessageGroupDesign, 423, ""},
    {kMessageGroupDesign, 424, ""},
    {kMessageGroupDesign, 425, ""},
    {kMessageGroupDesign, 443, ""},
    {kMessageGroupDesign, 444, ""},
    {kMessageGroupDesign, 600, ""},
    // Group 174.
    {kMessageGroupModelBuild, 23, "S"},
    {kMessageGroupModelBuild, 24, "SS"},
    {kMessageGroupModelBuild, 25, "SS"},
    {kMessageGroupModelBuild, 26, ""},
    {kMessageGroupModelBuild, 27, ""},
    {kMessageGroupModelBuild, 28, ""},
    {kMessageGroupModelBuild, 29, ""},
    {kMessageGroupModelBuild, 36, "Sd"},
    {kMessageGroupModelBuild, 37, "S"},
    {kMessageGroupModelBuild, 38, "S"},
    {kMessageGroupModelBuild, 39, "dSd"},
    {kMessageGroupModelBuild, 40, ""},
    {kMessageGroupModelBuild, 41, "g"},
    {kMessageGroupModelBuild, 56, ""},
    {kMessageGroupModelBuild, 60, ""},
    {kMessageGroupModelBuild, 61, "dd"},
    {kMessageGroupModelBuild, 62, "Sd"},
    {kMessageGroupModelBuild, 63, "S"},
    {kMessageGroupModelBuild, 64, "S"},
    {kMessageGroupModelBuild, 65, "S"},
    {kMessageGroupModelBuild, 66, ""},
    {kMessageGroupModelBuild, 67, "S"},
    {kMessageGroupModelBuild, 68, ""},
    {kMessageGroupModelBuild, 69, "S"},
    {kMessageGroupModelBuild, 70, "S"},
    {kMessageGroupModelBuild, 71, "S"},
    {kMessageGroupModelBuild, 72, ""},
    {kMessageGroupModelBuild, 73, "S"},
    {kMessageGroupModelBuild, 74, "SS"},
    {kMessageGroupModelBuild, 75, "S"},
    {kMessageGroupModelBuild, 76, "S"},
    {kMessageGroupModelBuild, 77, "S"},
    {kMessageGroupModelBuild, 78, "SS"},
    {kMessageGroupModelBuild, 79, "SS"},
    {kMessageGroupModelBuild, 80, "SSS"},
    {kMessageGroupModelBuild, 81, "ddS"},
    {kMessageGroupModelBuild, 82, "S"},
    {kMessageGroupModelBuild, 83, "SS"},
    {kMessageGroupModelBuild, 84, "SSS"},
    {kMessageGroupModelBuild, 85, "S"},
    {kMessageGroupModelBuild, 86, ""},
    {kMessageGroupModelBuild, 87, "S"},
    {kMessageGroupModelBuild, 88, "S"},
    {kMessageGroupModelBuild, 89, ""},
    {kMessageGroupModelBuild, 90, "S"},
    {kMessageGroupModelBuild, 91, "S"},
    {kMessageGroupModelBuild, 92, "SS"},
    {kMessageGroupModelBuild, 95, ""},
    {kMessageGroupModelBuild, 96, "g"},
    // Group 839.
    {kMessageGroupConstructed, 792, "S"},
    {kMessageGroupConstructed, 793, ""},
    {kMessageGroupConstructed, 794, ""},
    {kMessageGroupConstructed, 795, ""},
    // Group 183.
    {kMessageGroupLevelTexts, 21, ""},
    {kMessageGroupLevelTexts, 59, ""},
    {kMessageGroupLevelTexts, 64, "ggss"},
    {kMessageGroupLevelTexts, 75, ""},
    {kMessageGroupLevelTexts, 109, ""},
    {kMessageGroupLevelTexts, 110, "S"},
    {kMessageGroupLevelTexts, 111, "S"},
    {kMessageGroupLevelTexts, 134, ""},
    {kMessageGroupLevelTexts, 140, ""},
    {kMessageGroupLevelTexts, 146, ""},
    {kMessageGroupLevelTexts, 147, ""},
    {kMessageGroupLevelTexts, 148, ""},
    {kMessageGroupLevelTexts, 149, ""},
    {kMessageGroupLevelTexts, 150, ""},
    {kMessageGroupLevelTexts, 151, ""},
    {kMessageGroupLevelTexts, 152, ""},
    {kMessageGroupLevelTexts, 153, ""},
    {kMessageGroupLevelTexts, 154, ""},
    {kMessageGroupLevelTexts, 155, ""},
    {kMessageGroupLevelTexts, 156, ""},
    {kMessageGroupLevelTexts, 157, ""},
    {kMessageGroupLevelTexts, 158, ""},
    {kMessageGroupLevelTexts, 159, ""},
    {kMessageGroupLevelTexts, 160, ""},
    {kMessageGroupLevelTexts, 161, ""},
    {kMessageGroupLevelTexts, 162, ""},
    {kMessageGroupLevelTexts, 163, ""},
    {kMessageGroupLevelTexts, 164, ""},
    {kMessageGroupLevelTexts, 165, ""},
    {kMessageGroupLevelTexts, 166, ""},
    {kMessageGroupLevelTexts, 167, ""},
    {kMessageGroupLevelTexts, 168, ""},
    {kMessageGroupLevelTexts, 169, ""},
    {kMessageGroupLevelTexts, 170, ""},
    {kMessageGroupLevelTexts, 171, ""},
    {kMessageGroupLevelTexts, 172, ""},
    {kMessageGroupLevelTexts, 173, ""},
    {kMessageGroupLevelTexts, 174, "ddss"},
    {kMessageGroupLevelTexts, 179, ""},
    {kMessageGroupLevelTexts, 182, ""},
    {kMessageGroupLevelTexts, 189, ""},
    {kMessageGroupLevelTexts, 200, ""},
    {kMessageGroupLevelTexts, 201, ""},
    {kMessageGroupLevelTexts, 204, "g"},
    {kMessageGroupLevelTexts, 205, ""},
    {kMessageGroupLevelTexts, 206, ""},
    {kMessageGroupLevelTexts, 207, ""},
    {kMessageGroupLevelTexts, 208, ""},
    {kMessageGroupLevelTexts, 209, ""},
    {kMessageGroupLevelTexts, 210, ""},
    {kMessageGroupLevelTexts, 211, ""},
    {kMessageGroupLevelTexts, 212, ""},
    {kMessageGroupLevelTexts, 213, ""},
    {kMessageGroupLevelTexts, 214, ""},
    {kMessageGroupLevelTexts, 215, ""},
    {kMessageGroupLevelTexts, 216, ""},
    {kMessageGroupLevelTexts, 217, "SS"},
    {kMessageGroupLevelTexts, 218, ""},
    {kMessageGroupLevelTexts, 220, ""},
    {kMessageGroupLevelTexts, 221, ""},
    {kMessageGroupLevelTexts, 223, ""},
    {kMessageGroupLevelTexts, 224, ""},
    {kMessageGroupLevelTexts, 225, ""},
    {kMessageGroupLevelTexts, 228, "S"},
    {kMessageGroupLevelTexts, 230, "s"},
    {kMessageGroupLevelTexts, 231, ""},
    {kMessageGroupLevelTexts, 233, "s"},
    {kMessageGroupLevelTexts, 234, ""},
    {kMessageGroupLevelTexts, 235, "g"},
    {kMessageGroupLevelTexts, 236, "gs"},
    {kMessageGroupLevelTexts, 237, "Sg"},
    {kMessageGroupLevelTexts, 238, ""},
    {kMessageGroupLevelTexts, 239, ""},
    {kMessageGroupLevelTexts, 240, "S"},
    {kMessageGroupLevelTexts, 241, "S"},
    {kMessageGroupLevelTexts, 242, "SS"},
    {kMessageGroupLevelTexts, 243, "g"},
    {kMessageGroupLevelTexts, 244, ""},
    {kMessageGroupLevelTexts, 245, ""},
    {kMessageGroupLevelTexts, 247, "SSs"},
    {kMessageGroupLevelTexts, 248, ""},
    {kMessageGroupLevelTexts, 249, "S"},
    {kMessageGroupLevelTexts, 253, "SSS"},
    {kMessageGroupLevelTexts, 254, ""},
    {kMessageGroupLevelTexts, 255, "SS"},
    {kMessageGroupLevelTexts, 256, "gS"},
    {kMessageGroupLevelTexts, 257, "ggg"},
    {kMessageGroupLevelTexts, 258, "S"},
    {kMessageGroupLevelTexts, 259, "SS"},
    {kMessageGroupLevelTexts, 260, "SSSS"},
    {kMessageGroupLevelTexts, 261, "S"},
    {kMessageGroupLevelTexts, 262, "S"},
    {kMessageGroupLevelTexts, 263, "S"},
    {kMessageGroupLevelTexts, 264, "SS"},
    {kMessageGroupLevelTexts, 265, "SS"},
    {kMessageGroupLevelTexts, 266, "SS"},
    {kMessageGroupLevelTexts, 267, "SS"},
    {kMessageGroupLevelTexts, 268, "SS"},
    {kMessageGroupLevelTexts, 269, "SS"},
    {kMessageGroupLevelTexts, 270, ""},
    {kMessageGroupLevelTexts, 271, ""},
    {kMessageGroupLevelTexts, 274, "g"},
    {kMessageGroupLevelTexts, 275, "g"},
    {kMessageGroupLevelTexts, 276, "SSsg"},
    {kMessageGroupLevelTexts, 277, "SSg"},
    {kMessageGroupLevelTexts, 278, "SSSsg"},
    {kMessageGroupLevelTexts, 279, "SSSg"},
    {kMessageGroupLevelTexts, 280, "SSSSS"},
    {kMessageGroupLevelTexts, 281, "SSS"},
    {kMessageGroupLevelTexts, 282, "SS"},
    {kMessageGroupLevelTexts, 283, "SSsg"},
    {kMessageGroupLevelTexts, 284, "SSg"},
    {kMessageGroupLevelTexts, 287, "g"},
    {kMessageGroupLevelTexts, 288, "SS"},
    {kMessageGroupLevelTexts, 289, "SSS"},
    {kMessageGroupLevelTexts, 291, "S"},
    {kMessageGroupLevelTexts, 292, "SS"},
    {kMessageGroupLevelTexts, 293, "S"},
    {kMessageGroupLevelTexts, 300, ""},
    // Group 981.
    {kMessageGroupFitPlots, 500, "k"},
    {kMessageGroupFitPlots, 501, ""},
    {kMessageGroupFitPlots, 502, "S"},
    {kMessageGroupFitPlots, 503, ""},
    {kMessageGroupFitPlots, 504, ""},
    {kMessageGroupFitPlots, 505, ""},
    {kMessageGroupFitPlots, 506, ""},
    {kMessageGroupFitPlots, 507, "g"},
    {kMessageGroupFitPlots, 508, "g"},
    {kMessageGroupFitPlots, 509, "g"},
    {kMessageGroupFitPlots, 510, "g"},
    {kMessageGroupFitPlots, 511, ""},
    {kMessageGroupFitPlots, 512, ""},
    {kMessageGroupFitPlots, 513, "k"},
    {kMessageGroupFitPlots, 514, ""},
    {kMessageGroupFitPlots, 515, ""},
    {kMessageGroupFitPlots, 516, ""},
    {kMessageGroupFitPlots, 517, ""},
    {kMessageGroupFitPlots, 518, ""},
    {kMessageGroupFitPlots, 519, ""},
    {kMessageGroupFitPlots, 520, "g"},
    {kMessageGroupFitPlots, 521, "g"},
    {kMessageGroupFitPlots, 522, ""},
    {kMessageGroupFitPlots, 523, ""},
    {kMessageGroupFitPlots, 524, "d"},
    {kMessageGroupFitPlots, 526, ""},
    {kMessageGroupFitPlots, 527, ""},
    {kMessageGroupFitPlots, 528, ""},
    {kMessageGroupFitPlots, 529, ""},
    {kMessageGroupFitPlots, 530, "g"},
    {kMessageGroupFitPlots, 531, ""},
    {kMessageGroupFitPlots, 532, ""},
    {kMessageGroupFitPlots, 533, ""},
    {kMessageGroupFitPlots, 534, ""},
    {kMessageGroupFitPlots, 545, ""},
    {kMessageGroupFitPlots, 546, ""},
    {kMessageGroupFitPlots, 557, "k"},
    {kMessageGroupFitPlots, 558, "k"},
    {kMessageGroupFitPlots, 559, "k"},
    {kMessageGroupFitPlots, 560, "k"},
    {kMessageGroupFitPlots, 561, "k"},
    {kMessageGroupFitPlots, 562, "k"},
    {kMessageGroupFitPlots, 563, ""},
    {kMessageGroupFitPlots, 564, "k"},
    {kMessageGroupFitPlots, 565, "k"},
    {kMessageGroupFitPlots, 566, "kk"},
    {kMessageGroupFitPlots, 567, "Sk"},
    {kMessageGroupFitPlots, 568, "k"},
    {kMessageGroupFitPlots, 569, "kk"},
    {kMessageGroupFitPlots, 571, "Sk"},
    {kMessageGroupFitPlots, 572, "k"},
    {kMessageGroupFitPlots, 573, ""},
    {kMessageGroupFitPlots, 574, ""},
    {kMessageGroupFitPlots, 579, "k"},
    {kMessageGroupFitPlots, 583, ""},
    {kMessageGroupFitPlots, 584, ""},
    {kMessageGroupFitPlots, 585, "k"},
    {kMessageGroupFitPlots, 587, "kk"},
    {kMessageGroupFitPlots, 588, ""},
    {kMessageGroupFitPlots, 589, ""},
    {kMessageGroupFitPlots, 590, ""},
    {kMessageGroupFitPlots, 591, ""},
    {kMessageGroupFitPlots, 592, ""},
    {kMessageGroupFitPlots, 593, "kkk"},
    {kMessageGroupFitPlots, 594, ""},
    {kMessageGroupFitPlots, 595, ""},
    {kMessageGroupFitPlots, 596, "kk"},
    {kMessageGroupFitPlots, 597, ""},
    {kMessageGroupFitPlots, 598, ""},
    {kMessageGroupFitPlots, 599, "k"},
    {kMessageGroupFitPlots, 600, ""},
    {kMessageGroupFitPlots, 601, "kkk"},
    {kMessageGroupFitPlots, 602, ""},
    // Group 210.
    {kMessageGroupThreads, 8000, "S"},
    {kMessageGroupThreads, 8001, "S"},
    {kMessageGroupThreads, 8002, "S"},
    {kMessageGroupThreads, 8003, "S"},
    {kMessageGroupThreads, 8004, "S"},
    {kMessageGroupThreads, 8005, "S"},
    {kMessageGroupThreads, 8006, "S"},
    {kMessageGroupThreads, 8007, "S"},
    {kMessageGroupThreads, 8008, "S"},
    {kMessageGroupThreads, 8009, "S"},
    {kMessageGroupThreads, 8010, "S"},
    {kMessageGroupThreads, 8011, "S"},
    {kMessageGroupThreads, 8012, "S"},
    {kMessageGroupThreads, 8013, "S"},
    {kMessageGroupThreads, 8014, "S"},
    {kMessageGroupThreads, 8015, "S"},
    {kMessageGroupThreads, 8016, "S"},
    {kMessageGroupThreads, 8017, "S"},
    {kMessageGroupThreads, 8018, "S"},
    {kMessageGroupThreads, 8019, "S"},
    {kMessageGroupThreads, 8020, "S"},
    {kMessageGroupThreads, 8021, "S"},
    {kMessageGroupThreads, 8022, "S"},
    {kMessageGroupThreads, 8023, "S"},
    {kMessageGroupThreads, 8024, "S"},
    {kMessageGroupThreads, 8025, "S"},
    {kMessageGroupThreads, 8026, "S"},
    {kMessageGroupThreads, 8027, "S"},
    {kMessageGroupThreads, 8028, "S"},
    {kMessageGroupThreads, 8029, "S"},
    {kMessageGroupThreads, 8030, "S"},
    {kMessageGroupThreads, 8031, "S"},
    {kMessageGroupThreads, 8032, "S"},
    {kMessageGroupThreads, 8033, "S"},
    {kMessageGroupThreads, 8034, "S"},
    {kMessageGroupThreads, 8035, "S"},
    {kMessageGroupThreads, 8036, "S"},
    {kMessageGroupThreads, 8037, "gS"},
    {kMessageGroupThreads, 8038, "gS"},
    {kMessageGroupThreads, 8039, ""},
    {kMessageGroupThreads, 8040, "S"},
    {kMessageGroupThreads, 8041, "S"},
    {kMessageGroupThreads, 8042, "S"},
    {kMessageGroupThreads, 8043, "S"},
    {kMessageGroupThreads, 8044, "S"},
    {kMessageGroupThreads, 8045, "S"},
    {kMessageGroupThreads, 8046, "S"},
    {kMessageGroupThreads, 8047, "S"},
    {kMessageGroupThreads, 8048, "S"},
    {kMessageGroupThreads, 8049, "S"},
};

// The argument kinds a text's directives take, in the host's directive
// grammar (flags, width, precision, length, conversion); '?' for a directive
// the host does not format.
std::string directive_kinds(std::string_view text) {
  // Built up from left to right in a single pass, so the letters come out in the order in which
  // the directives stand in the text. The caller compares the whole string with a row's kinds,
  // which makes a missing, an extra and a swapped argument all show up as inequality.
  std::string kinds;
  // Index of the next character not yet read. Each step below moves it only forward and tests it
  // against the size first, because a string_view need not have a terminator to stop at.
  size_t i = 0;
  while (i < text.size()) {
    // The increment happens whether or not the character is a percent sign. Plain text is thus
    // skipped one character at a time, and after a percent sign i already stands on the first
    // character of the directive, where the flags begin.
    if (text[i++] != '%') {
      continue;
    }
    // Flags take no argument and may repeat. A leading zero is consumed here and not as part of
    // the width: in "%05d" this loop takes the 0 and the digit loop below takes the 5, and the
    // result is still a single d.
    while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos) {
      ++i;
    }
    // A star in the width position is only remembered at this point, because its meaning depends
    // on the conversion, which has not been read yet: before s or v it is the length of a counted
    // text and merges into S, before the other conversions it is an integer argument of its own.
    bool star = false;
    if (i < text.size() && text[i] == '*') {
      star = true;
      ++i;
    }
    // A width written as digits is part of the text and takes no argument, so the digits are
    // passed over without adding a letter.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    // The precision is optional, and so are the digits after its point: "%.0f" passes through here
    // with its 0 and still gives one g.
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i < text.size() && text[i] == '*') {
        // A star in the precision is counted at once as an integer, whatever conversion follows,
        // unlike a star in the width. So "%.*s" gives "ds" while "%*s" gives "S", although both
        // pass an int and then a pointer. A row for a text with a precision star has to spell it
        // as d and s.
        kinds += 'd';
        ++i;
      }
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
      }
    }
    // Length modifiers are dropped, since the kinds do not tell integer sizes apart: "%ld" and
    // "%d" both give d.
    while (i < text.size() && std::string_view("hlLzjt").find(text[i]) != std::string_view::npos) {
      ++i;
    }
    // Takes the conversion character and steps past it. If the text ends inside a directive, as in
    // "50%", c becomes the zero character, which falls to the default case below and gives '?', so
    // a cut-off directive cannot pass for plain text.
    const char c = i < text.size() ? text[i++] : '\0';
    // A doubled percent sign prints one and takes no argument. It has to be handled after i has
    // moved past the second sign. In "100%% done", were the second sign left to the outer loop, "%
    // d" would be read as a directive with a space flag and the conversion d, and the result would
    // be "d" and not the empty string.
    if (c == '%') {
      continue;
    }
    // Here the conversion is known and the remembered width star can be settled. For a number it
    // is a separate int that stands before the value, so its d is added before the letter of the
    // conversion: "%-*d" gives "dd", first the width and then the number. For s and v nothing is
    // added, because the star is already contained in the S chosen below.
    if (star && c != 's' && c != 'v') {
      kinds += 'd';
    }
    switch (c) {
      // Both text conversions take the same arguments, so v gives the same letters as s. Whether a
      // width star was seen decides between the counted form, "%*s" as S, and the terminated form,
      // "%s" as s.
      case 's':
      case 'v':
        kinds += star ? 'S' : 's';
        break;
      // Signed, unsigned and hexadecimal conversions share one letter. The kinds describe what is
      // passed and not how it is printed, so changing a text from %d to %x needs no change in the
      // table.
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        kinds += 'd';
        break;
      // The three floating conversions likewise share g; the choice between them and their
      // precision affects only the printed digits.
      case 'g':
      case 'f':
      case 'e':
        kinds += 'g';
        break;
      // A host string is passed as a pointer to a HostString and not as a char pointer. It keeps
      // its own letter so that a text using %s where the call passes a host string fails the
      // comparison of kinds.
      case 'k':
        kinds += 'k';
        break;
      // No row of the table contains '?', so a text with an unknown conversion always differs from
      // its row, and the test stops before formatting it.
      default:
        kinds += '?';
        break;
    }
  }
  return kinds;
}

// Namespace scope gives the object static storage, so the pointer that value_of<'k'> puts in its
// tuple stays valid after that function has returned and while the text is being formatted.
const HostString kHostText{"Host"};

// One value of each kind, as the engine passes it.
template <char K>
auto value_of() {
  // Each kind returns a tuple, even for a single value, so that format_entry can join them into
  // one flat list and S can add two elements. The branches have different return types; this
  // compiles because if constexpr discards the branches not taken, and auto is deduced from the
  // one that remains.
  if constexpr (K == 'S') {
    // The length 5 covers "Count" and the characters go on after it. If the formatter ignored the
    // length and read up to the terminator, "Countedtail" would appear in the output, which is
    // what the test looks for. With a length equal to that of the text, the two ways of reading
    // could not be told apart.
    return std::tuple<int, const char*>(5, "Countedtail");
  } else if constexpr (K == 's') {
    // The tuple's type is written out so that the literal is stored as a pointer. This is the form
    // in which a text goes through a C variadic call.
    return std::tuple<const char*>("Plain");
  } else if constexpr (K == 'd') {
    // An int passes through a variadic call without change of type. A value of another size here
    // would not match what a plain %d reads.
    return std::tuple<int>(42);
  } else if constexpr (K == 'g') {
    // A double for the same reason: a float would be widened to double on the way through the
    // ellipsis anyway. The value 0.25 is exact in binary.
    return std::tuple<double>(0.25);
  } else {
    // The condition depends on K, so it is checked only when this branch is instantiated. A
    // mistyped letter in the table therefore stops the compilation here, and does not end up as a
    // wrong argument at run time.
    static_assert(K == 'k');
    return std::tuple<const HostString*>(&kHostText);
  }
}

// Turns an ordinary argument list into the va_list that qor::format_va works from, so the test
// hands over arguments by the C variadic mechanism. The compiler cannot check the types after the
// ellipsis: they must agree with the directives of format, which the test makes sure of by
// comparing the kinds before it calls. What format_va records about the arguments it took goes to
// recorded.
std::string format_into(std::vector<qor::MessageArg>* recorded, const char* format, ...) {
  va_list ap;
  // The second operand must be the last named parameter, so format has to stay directly before the
  // ellipsis if parameters are added.
  va_start(ap, format);
  // The list is handed over by address, so the callee works on this very list and not on a copy.
  // The result is kept in a local because va_end must still run, in this same function, before the
  // return.
  std::string out = qor::format_va(format, -1, &ap, recorded);
  va_end(ap);
  return out;
}

// Formats entry I's text with one value of each of its kinds.
template <size_t I>
std::string format_entry(const char* text, std::vector<qor::MessageArg>* recorded) {
  // A constexpr copy of the view, so that its size is a constant and can be the argument of
  // make_index_sequence below. The row is chosen by a template parameter for the same reason: a
  // row chosen at run time could not decide the types of the arguments.
  constexpr std::string_view kinds = kIssued[I].kinds;
  // The lambda exists only to obtain the pack J = 0, 1, ... up to the number of letters, and it is
  // called at once with the matching index sequence. Its expansion calls value_of once for each
  // letter, in the order of the row.
  auto values = []<size_t... J>(std::index_sequence<J...>) {
    // tuple_cat flattens the small tuples into one. For "Sd" these are (5, "Countedtail") and
    // (42), and the result is (5, "Countedtail", 42), the C arguments in the order a call passes
    // them. An empty row gives an empty tuple.
    return std::tuple_cat(value_of<kIssued[I].kinds[J]>()...);
  }
  (std::make_index_sequence<kinds.size()>{});
  // Unpacks the tuple into the variadic call. The elements are int, double and pointers, which the
  // ellipsis passes on with their types unchanged. For a row without letters the call has no
  // arguments after text, so a text without directives is formatted as well.
  return std::apply([&](auto... v) { return format_into(recorded, text, v...); }, values);
}

using Formatter = std::string (*)(const char*, std::vector<qor::MessageArg>*);

// Bridges the loop index of the test and the template parameter of format_entry. An index known
// only at run time cannot select an instantiation, so one function is instantiated per row and
// their addresses are put in an array. They all fit the one Formatter type, since the kinds of a
// row affect only the body and not the signature.
template <size_t... I>
constexpr auto formatters(std::index_sequence<I...>) {
  return std::array<Formatter, sizeof...(I)>{&format_entry<I>...};
}

// Element i belongs to row i of kIssued, because both the length and the indices are derived from
// that array. Building it instantiates format_entry for the whole table, so the letters of all
// rows are checked when the test is compiled, even before it runs.
constexpr auto kFormatters = formatters(std::make_index_sequence<std::size(kIssued)>{});

// Maps a letter of the table to the kind the host is expected to record for that argument. Several
// letters share a result, so this check is coarser than the comparison of directives made before
// it.
qor::MessageArg::Kind recorded_kind(char kind) {
  switch (kind) {
    case 'd':
      return qor::MessageArg::Kind::Integer;
    case 'g':
      return qor::MessageArg::Kind::Real;
    // S, s and k all arrive here: however a text is passed, it is expected to be recorded as Text.
    // For S this means one record for the length and the characters together.
    default:
      return qor::MessageArg::Kind::Text;
  }
}

// For each row the steps build on one another: the entry must exist before its text can be read,
// the directives must agree with the row before arguments are passed, and the number of records
// must agree before they are compared one by one. These steps use ASSERT, which leaves the whole
// test, so the first row that fails one of them also ends the check of the rows after it. The
// EXPECT checks let the loop go on.
TEST(Catalogue, EveryIssuedMessageHasATextTakingItsArguments) {
  for (size_t i = 0; i < std::size(kIssued); ++i) {
    const Issued& m = kIssued[i];
    // Adds the group and number to the report of a failure in this iteration. Without it a failed
    // comparison of kinds would show the text but not which row of the table it belongs to.
    SCOPED_TRACE(std::to_string(m.group) + "/" + std::to_string(m.number));
    // The text comes from the catalogue the host itself looks messages up in, not from a copy held
    // by the test, so a change to a text is checked against the table at the next run.
    const qor::CatalogueEntry* entry = qor::catalogue_find(m.group, m.number);
    ASSERT_NE(entry, nullptr);
    // Must come before the formatting and must be an ASSERT. The formatter reads its arguments by
    // the directives of the text; if these disagreed with the types passed, for example %s where
    // the row gives d, it would take the integer 42 for a pointer, which is undefined behaviour
    // and not a test failure that can be reported.
    ASSERT_EQ(directive_kinds(entry->text), m.kinds) << entry->text;

    // Declared inside the loop, so each row starts with an empty vector and the count below
    // belongs to this message alone.
    std::vector<qor::MessageArg> recorded;
    // The index i picks the instantiation made for this same row, so the arguments passed are
    // those that the comparison above has just found to fit the text.
    const std::string out = kFormatters[i](entry->text, &recorded);
    // One record per letter is required, not one per C argument: the row "SddSSdd" passes ten C
    // arguments and must leave seven records. It is an ASSERT because the loop below runs over the
    // records and uses the same index into the letters, which would go out of range if there were
    // more records than letters.
    ASSERT_EQ(recorded.size(), m.kinds.size()) << out;
    for (size_t j = 0; j < recorded.size(); ++j) {
      // With the counts equal, this compares position by position, so two arguments taken in the
      // wrong order are noticed when their recorded kinds differ.
      EXPECT_EQ(recorded[j].kind, recorded_kind(m.kinds[j])) << out;
    }
    // Only rows with a counted text pass "Countedtail", so only their output can say anything
    // about the length being respected. One S is enough to enter, whatever its position among the
    // letters.
    if (m.kinds.find('S') != std::string_view::npos) {
      // A counted text ends at its length, not at its terminator.
      EXPECT_NE(out.find("Count"), std::string::npos) << out;
      // Together with the check before it this pins the length down from both sides: "Count" has
      // to be there, so the text was not dropped or cut too short, and the tail must be absent, so
      // the reading stopped after five characters.
      EXPECT_EQ(out.find("Countedtail"), std::string::npos) << out;
    }
    // Applies to all rows, and for those without arguments it is the one check on the formatted
    // output itself, since there are no records to compare.
    EXPECT_FALSE(out.empty());
  }
}

// A mistake in directive_kinds could make the table test fail on a correct text or accept a wrong
// one, so the reader is tested here without the catalogue. A new directive form taught to the
// reader should get a line here.
TEST(Catalogue, ReadsDirectivesAsTheHostFormatsThem) {
  // The reader the table test relies on, against texts of known shape.
  EXPECT_EQ(directive_kinds("The %*s statement of %s"), "Ss");
  // Covers a doubled percent sign directly after a directive, which must neither add a letter nor
  // swallow the following text, and a precision written in digits: %g gives g, %% nothing, %d
  // gives d and %.0f gives g.
  EXPECT_EQ(directive_kinds("%g%% Limits, %d of %.0f"), "gdg");
  // Shows the two stars side by side. %-*d has a flag and a width star and gives "dd"; %.*s has a
  // precision star and gives "ds". After the two host strings this makes "kk" + "dd" + "ds".
  EXPECT_EQ(directive_kinds("%k by %k, %-*d, %.*s"), "kkddds");
  // The character after the doubled sign is a space, which is also a flag, and the next letter is
  // a d, which is also a conversion. The empty result shows that both signs were consumed
  // together.
  EXPECT_EQ(directive_kinds("100%% done"), "");
  // An unknown conversion must leave a visible mark. If it were skipped silently, the result would
  // be empty and would match a row that takes no arguments.
  EXPECT_EQ(directive_kinds("%q"), "?");
}

}  // namespace
