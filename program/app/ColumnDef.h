// One column of a grid's static column table.
#pragma once

#include <cstdint>

namespace palomir::app {

struct ColumnDef {
    int32_t width;    // initial width in pixels
    int32_t kind;     // kColumnText, kColumnStateImage or kColumnFileIcon
    int32_t format;   // kFormatNumber, kFormatText or kFormatDateTime
    uint32_t header;  // string resource number of the header text
    uint32_t style;   // grid sub-item style bits
    int32_t visible;  // the column is shown; a hidden column still holds data
};
static_assert(sizeof(ColumnDef) == 24);

// Content kinds.
inline constexpr int32_t kColumnText = 0;
inline constexpr int32_t kColumnStateImage = 7;  // the row's state image
inline constexpr int32_t kColumnFileIcon = 8;    // the file-type icon of the row's file name

// Formats.
inline constexpr int32_t kFormatNumber = 1;  // right-aligned
inline constexpr int32_t kFormatText = 2;
inline constexpr int32_t kFormatDateTime = 3;

// Sub-item styles.
inline constexpr uint32_t kStyleImageColumn = 0x11D0800;
inline constexpr uint32_t kStyleIconNameColumn = 0x50D0800;
inline constexpr uint32_t kStylePlainColumn = 0x84000;

}  // namespace palomir::app
