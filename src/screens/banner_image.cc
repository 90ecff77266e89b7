#include "screens/banner_image.h"

#include <cstring>
#include <string>

namespace {

// The art, one string per screen row, drawn with stand-in characters that map
// to code page 437 glyphs:
//   '#' full block (219)   '%' dark shade (178)   '+' medium shade (177)
//   '.' light shade (176)  '^' upper half (223)   '_' lower half (220)
//   '-' horizontal rule (196)
// Any other character is itself. Each row has one attribute for its blocks,
// rules and text and one for its shades. Every full block also casts a
// shadow, a dark grey medium shade one row down and one column right.
struct ArtRow {
  const char* art;
  uint8_t block_attr;
  uint8_t shade_attr;
};

constexpr int kRows = 25, kCols = 80;
constexpr uint8_t kShadowGlyph = 177, kShadowAttr = 8;
const ArtRow kArt[kRows] = {
    /*  1 */ {"", 7, 7},
    /*  2 */ {"        ....++++%%%%________________________________________%%%%++++....", 9, 1},
    /*  3 */ {"", 7, 7},
    /*  4 */ {"           #######    #####    ######    ##   ##   #######   ##   ##", 15, 15},
    /*  5 */ {"               ##    ##   ##   ##   ##   ##   ##   ##        ##  ##", 15, 15},
    /*  6 */ {"             ##      #######   ######    ##   ##   #####     #####", 11, 11},
    /*  7 */ {"           ##        ##   ##   ##  ##     ## ##    ##        ##  ##", 11, 11},
    /*  8 */ {"           #######   ##   ##   ##   ##     ###     #######   ##   ##", 3, 3},
    /*  9 */ {"", 7, 7},
    /* 10 */ {"", 7, 7},
    /* 11 */ {"        ....++++%%%%^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^%%%%++++....", 9, 1},
    /* 12 */ {"", 7, 7},
    /* 13 */ {"", 7, 7},
    /* 14 */ {"", 7, 7},
    /* 15 */ {"", 7, 7},
    /* 16 */ {"", 7, 7},
    /* 17 */ {"", 7, 7},
    /* 18 */ {"", 7, 7},
    /* 19 */ {"", 7, 7},
    /* 20 */ {"", 7, 7},
    /* 21 */ {"", 7, 7},
    /* 22 */ {"", 7, 7},
    /* 23 */ {"         Visit the Zarvek web site for news and updates to this release", 3, 3},
    /* 24 */ {"", 7, 7},
    /* 25 */ {"\xC0-----------------------------------------------------------------------------\xD9", 8, 8},
};

struct Glyph {
  uint8_t ch;
  bool shade;
};

Glyph Decode(char c) {
  switch (c) {
    case '#': return {219, false};
    case '%': return {178, true};
    case '+': return {177, true};
    case '.': return {176, true};
    case '^': return {223, false};
    case '_': return {220, false};
    case '-': return {196, false};
    default: return {static_cast<uint8_t>(c), false};
  }
}

// Crunches cells row by row: colour codes only where the attribute changes
// (a space needs only its background), runs of spaces as 25 n, runs of three
// or more equal glyphs as 26 n c, and a row code after every row, the last
// included, so the picture ends on a line break.
class Cruncher {
 public:
  void Row(const std::string& chars, const std::string& attrs) {
    size_t i = 0;
    while (i < chars.size()) {
      const char c = chars[i];
      const uint8_t attr = static_cast<uint8_t>(attrs[i]);
      size_t run = 1;
      while (i + run < chars.size() && run < 256 && chars[i + run] == c &&
             (c == ' ' || attrs[i + run] == attrs[i]))
        ++run;
      if (c == ' ') {
        SetBackground(attr >> 4);
        if (run == 1) {
          out_.push_back(' ');
        } else {
          out_.push_back(25);
          out_.push_back(static_cast<uint8_t>(run - 1));
        }
      } else {
        SetBackground(attr >> 4);
        SetForeground(attr & 15);
        const uint8_t b = static_cast<uint8_t>(c);
        if (run >= 3 || b < 32) {
          out_.push_back(26);
          out_.push_back(static_cast<uint8_t>(run - 1));
          out_.push_back(b);
        } else {
          out_.insert(out_.end(), run, b);
        }
      }
      i += run;
    }
    out_.push_back(24);
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  void SetForeground(int fg) {
    if (fg == (attr_ & 15)) return;
    out_.push_back(static_cast<uint8_t>(fg));
    attr_ = static_cast<uint8_t>((attr_ & 0xF0) | fg);
  }
  void SetBackground(int bg) {
    if (bg == (attr_ >> 4)) return;
    out_.push_back(static_cast<uint8_t>(16 + (bg & 7)));
    attr_ = static_cast<uint8_t>(((bg & 7) << 4) | (attr_ & 15));
  }

  uint8_t attr_ = 7;  // the decoder starts in light grey on black
  std::vector<uint8_t> out_;
};

std::vector<uint8_t> Crunch() {
  // The picture as cells; character 0 is a cell the art leaves empty.
  uint8_t chars[kRows][kCols] = {}, attrs[kRows][kCols] = {};
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; kArt[r].art[c] && c < kCols; ++c) {
      const Glyph g = Decode(kArt[r].art[c]);
      chars[r][c] = g.ch;
      attrs[r][c] = g.shade ? kArt[r].shade_attr : kArt[r].block_attr;
    }
  for (int r = 0; r + 1 < kRows; ++r)
    for (int c = 0; c + 1 < kCols; ++c)
      if (chars[r][c] == 219 && (chars[r + 1][c + 1] == 0 || chars[r + 1][c + 1] == ' ')) {
        chars[r + 1][c + 1] = kShadowGlyph;
        attrs[r + 1][c + 1] = kShadowAttr;
      }

  Cruncher cruncher;
  for (int r = 0; r < kRows; ++r) {
    int end = kCols;
    while (end > 0 && chars[r][end - 1] == 0) --end;
    std::string row_chars, row_attrs;
    for (int c = 0; c < end; ++c) {
      row_chars += static_cast<char>(chars[r][c] == 0 ? ' ' : chars[r][c]);
      row_attrs += static_cast<char>(chars[r][c] == 0 ? 7 : attrs[r][c]);
    }
    cruncher.Row(row_chars, row_attrs);
  }
  return cruncher.Take();
}

}  // namespace

const std::vector<uint8_t>& BannerImage() {
  static const std::vector<uint8_t> image = Crunch();
  return image;
}
