// Icons for item lists: an icon file (ICO) written with only the images that suit a 16-pixel list
// icon, from an icon file, a PNG picture or a file type. A file type's icon is found through the
// classes' DefaultIcon (naming an .ico or .png file; program resources are not read on this
// platform) and else through the desktop's MIME types and icon theme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "com/com.h"

namespace vlt::system {

// One directory entry of an icon: the image's size, depth, length and where its bytes are.
struct IconEntry {
  std::uint8_t width = 0, height = 0, colors = 0;
  std::uint16_t planes = 0, bits = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // in the source file
};

// The entries kept, by index: the 16-pixel images of 8 bits or more, else all 16-pixel ones, else
// the same for 32 pixels, else every entry.
std::vector<size_t> SelectIconImages(const std::vector<IconEntry>& entries);

// An icon file rewritten with the selected images (reverse: from the last entry to the first).
// E_FAIL for anything that is not a whole icon file: a bad header, or an image outside the data.
HRESULT CopyIconFile(std::string_view bytes, IStream* stream, bool reverse);
// A PNG picture as an icon of that one image (icons may hold PNG images). E_FAIL when it is none.
HRESULT CopyPngAsIcon(std::string_view bytes, IStream* stream);
// The icon of a file (".ico", ".png") or of the file type a path's extension names (an extension
// alone, dot included, is enough). S_OK when an icon was written; the stream may hold a partial
// write otherwise.
HRESULT ExtractIconToStream(std::u16string_view path, IStream* stream);

// The desktop's icon file for a file-name extension (MIME type, then the icon theme's 16 and 32
// pixel pictures); empty when there is none.
std::u16string DesktopIconOfExtension(std::u16string_view extension);

}  // namespace vlt::system
