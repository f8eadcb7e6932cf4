#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

// The library's pictures, drawn in code (no image files to ship besides LogoScreen.bmp).
// Gui thread only (they make pixmaps).
namespace Resource {
inline constexpr int AddFilesBitmap = 1010;    // 10x10 green plus
inline constexpr int RemoveFilesBitmap = 1015; // 10x10 green minus
inline constexpr int ClearFilesBitmap = 1018;  // 10x10 red cross
inline constexpr int AddFolderBitmap = 1019;   // 10x10 folder with a green plus
inline constexpr int StatusBitmap = 1048;      // 80x16 on magenta: check, cross, "!", dash, ring
inline constexpr int ApplicationIcon = 1042;
inline constexpr int WarningIcon = 1045;
inline constexpr QRgb TransparentColour = 0xffff00ff; // magenta
} // namespace Resource

// The bitmap with that number as drawn (the status strip keeps its magenta background);
// a null image for an unknown number. scale: drawn at that many device pixels per pixel,
// for screens scaled so (the image carries it as its device pixel ratio).
[[nodiscard]] QImage LoadBitmapResource(int id, int scale = 1);
// A small button's bitmap as an icon, drawn for screens scaled 1, 2 and 3 times.
[[nodiscard]] QIcon LoadButtonIcon(int id);
// The icon with that number; a null icon for an unknown number.
[[nodiscard]] QIcon LoadIconResource(int id);
// Splits a strip of square images and makes the transparent colour transparent.
[[nodiscard]] std::vector<QPixmap> SplitImageStrip(const QImage& strip, QRgb transparent);
// The picture of the About box, saved as LogoScreen.bmp beside the library.
[[nodiscard]] QImage DrawLogo();

// The application's icon (the logo's photo frame with a clock) at size x size pixels, as the
// windows show it and as it is installed into the desktop's icon theme.
[[nodiscard]] QImage DrawApplicationIcon(int size);
