/*
 * Draws the program's pictures with QPainter, chosen by number. Shapes are laid out on a fixed
 * grid (10 units for a button, 16 for a status cell, 32 for an icon) and enlarged from there, so
 * one drawing serves several sizes. Icons gather several such sizes. The status strip keeps its
 * magenta ground until SplitImageStrip cuts it into squares and clears that colour.
 */
#include "tsl/resources/bitmaps.h"

#include "platform/product.h"

#include <algorithm>
#include <vector>

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor Green(0x1f, 0x9d, 0x3a);
const QColor Red(0xd3, 0x2f, 0x2f);
const QColor Grey(0x80, 0x80, 0x80);
const QColor Amber(0xe6, 0x8a, 0x00);
const QColor Slate(0x50, 0x6e, 0x9a);

QImage Blank(int w, int h, QColor fill) {
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be filled before any drawing, even when it
    // is to be transparent.
    image.fill(fill);
    return image;
}

// A picture of w by h pixels drawn at scale times as many device pixels (for screens scaled
// so), marked with that device pixel ratio.
QImage ScaledBlank(int w, int h, QColor fill, int scale) {
    return Blank(w * scale, h * scale, fill);
}

QImage SmallButtonBitmap(int id, int scale) {
    QImage image = ScaledBlank(10, 10, Qt::transparent, scale);
    QPainter p(&image);
    p.scale(scale, scale);
    const QColor colour = id == Resource::ClearFilesBitmap ? Red : Green;
    if (id == Resource::AddFolderBitmap) {
        // A folder with its tab, and a green plus on its front.
        p.fillRect(QRectF(0.5, 1.5, 4, 1.5), Amber);
        p.fillRect(QRectF(0.5, 2.5, 9, 6.5), Amber);
        p.fillRect(QRectF(4.5, 5, 4, 1.5), Green);
        p.fillRect(QRectF(5.75, 3.75, 1.5, 4), Green);
    } else if (id == Resource::ClearFilesBitmap) {
        // Smoothing suits the diagonals here because this picture has real transparency and no
        // mask colour. With its round ends the 2.2 wide pen reaches from 0.9 to 9.1, inside the 10
        // units.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 2), QPointF(8, 8));
        p.drawLine(QPointF(8, 2), QPointF(2, 8));
    } else {
        p.fillRect(1, 4, 8, 2, colour);
        if (id == Resource::AddFilesBitmap)
            p.fillRect(4, 1, 2, 8, colour);
    }
    p.end();
    // The ratio is set only after drawing: a painter opened on an image that already carries one
    // scales by it as well, and together with scale() above the picture would be enlarged twice.
    image.setDevicePixelRatio(scale);
    return image;
}

QImage StatusStrip(int scale) {
    constexpr int Side = 16;
    // Cell n, counted from 0, starts at x = n * 16, so the exclamation mark in cell 2 stands at x
    // = 40. SplitImageStrip returns the cells in this order; inserting one in the middle would
    // shift the index of those after it.
    QImage image = ScaledBlank(5 * Side, Side, QColor::fromRgb(Resource::TransparentColour), scale);
    QPainter p(&image);
    p.scale(scale, scale);
    // No antialiasing: blended edges would leave pink fringes once magenta is masked out.
    p.setPen(QPen(Green, 2.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6.5, 12), QPointF(13, 4)}));
    p.setPen(QPen(Red, 2.5));
    p.drawLine(QPointF(Side + 4, 4), QPointF(Side + 12, 12));
    p.drawLine(QPointF(Side + 12, 4), QPointF(Side + 4, 12));
    // Partly done: an amber exclamation mark, a stroke and a dot of the same weight.
    p.setPen(QPen(Amber, 2.5, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(QPointF(2 * Side + 8, 3), QPointF(2 * Side + 8, 9));
    p.drawPoint(QPointF(2 * Side + 8, 12.5));
    // Not changed: a grey dash, neither a success nor a failure.
    p.setPen(QPen(Grey, 2.5, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(QPointF(3 * Side + 4, 8), QPointF(3 * Side + 12, 8));
    // Not processed (a stopped run never reached it): an empty ring, nothing done yet.
    p.setPen(QPen(Slate, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4 * Side + 3.5, 3.5, 9, 9));
    p.end();
    image.setDevicePixelRatio(scale);
    return image;
}

QImage ApplicationPicture(int size) {
    QImage image = Blank(size, size, Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Positions are meant for a 32 pixel picture and multiplied by s: at size 64, s is 2 and the
    // frame starts at (4, 10). Dividing by the integer 32 would give 0 at size 16.
    const qreal s = size / 32.0;
    // A photo frame with a small clock in its corner.
    p.setPen(QPen(QColor(0x30, 0x40, 0x60), 1.5 * s));
    p.setBrush(QColor(0x8e, 0xc5, 0xff));
    p.drawRoundedRect(QRectF(2 * s, 5 * s, 24 * s, 19 * s), 2 * s, 2 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x8f, 0x3a));
    QPainterPath hill;
    hill.moveTo(3 * s, 23 * s);
    hill.lineTo(11 * s, 13 * s);
    hill.lineTo(17 * s, 19 * s);
    hill.lineTo(20 * s, 16 * s);
    hill.lineTo(25 * s, 23 * s);
    hill.closeSubpath();
    p.drawPath(hill);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5 * s));
    p.setBrush(Qt::white);
    const QPointF centre(23 * s, 22 * s);
    p.drawEllipse(centre, 7.5 * s, 7.5 * s);
    p.drawLine(centre, centre + QPointF(0, -5 * s));
    p.drawLine(centre, centre + QPointF(3.5 * s, 0));
    return image;
}

QImage WarningPicture(int size) {
    QImage image = Blank(size, size, Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 32.0;
    p.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.5 * s));
    p.setBrush(QColor(0xff, 0xc8, 0x2e));
    p.drawPolygon(
        QPolygonF({QPointF(16 * s, 2 * s), QPointF(30 * s, 29 * s), QPointF(2 * s, 29 * s)}));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(14.5 * s, 10 * s, 3 * s, 11 * s), 1.2 * s, 1.2 * s);
    p.drawEllipse(QPointF(16 * s, 25 * s), 1.8 * s, 1.8 * s);
    return image;
}

} // namespace

QImage LoadBitmapResource(int id, int scale) {
    // A scale of 0 or less would make an empty image, so it counts as 1.
    scale = std::max(1, scale);
    switch (id) {
    case Resource::AddFilesBitmap:
    case Resource::RemoveFilesBitmap:
    case Resource::ClearFilesBitmap:
    case Resource::AddFolderBitmap:
        return SmallButtonBitmap(id, scale);
    case Resource::StatusBitmap:
        return StatusStrip(scale);
    default:
        return {};
    }
}

QIcon LoadButtonIcon(int id) {
    QIcon icon;
    // A button is drawn 10, 20 and 30 device pixels wide. An unknown number yields null images,
    // which add nothing, so the icon stays null.
    for (int scale : {1, 2, 3})
        icon.addPixmap(QPixmap::fromImage(LoadBitmapResource(id, scale)));
    return icon;
}

QIcon LoadIconResource(int id) {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        if (id == Resource::ApplicationIcon)
            icon.addPixmap(QPixmap::fromImage(ApplicationPicture(size)));
        else if (id == Resource::WarningIcon)
            icon.addPixmap(QPixmap::fromImage(WarningPicture(size)));
    }
    return icon;
}

std::vector<QPixmap> SplitImageStrip(const QImage& strip, QRgb transparent) {
    std::vector<QPixmap> images;
    const int side = strip.height(); // device pixels

    if (side <= 0)
        return images;
    // The cast to QRgb below relies on this format's 32 bits per pixel. The caller's strip keeps
    // its pixels, as only argb is written to.
    QImage argb = strip.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        // Alpha is forced to opaque on both sides, so only red, green and blue count. The match is
        // exact: a blend close to magenta stays visible.
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] | 0xff000000) == (transparent | 0xff000000))
                line[x] = 0;
    }
    // Only whole squares are cut: 80 by 16 gives five images, and a width of 90 would leave out
    // the last 10 columns.
    for (int x = 0; x + side <= argb.width(); x += side)
        images.push_back(QPixmap::fromImage(argb.copy(x, 0, side, side)));
    return images;
}

QImage DrawApplicationIcon(int size) {
    return ApplicationPicture(size);
}

QImage DrawLogo() {
    QImage image(360, 120, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor(0x2b, 0x4d, 0x7e));
    sky.setColorAt(1, QColor(0x8e, 0xc5, 0xff));
    p.fillRect(image.rect(), sky);
    // A tessellation of small tiles along the bottom: the name's picture.
    for (int i = 0; i < 24; ++i) {
        // The 24 tiles of 15 fill the 360 pixels. Each pairs an upward triangle with a downward
        // one that closes the gap to the next tile; the last pair runs to 367 and is clipped. Hues
        // step by 23 and wrap, so tile 16 gets 368 % 360 = 8.
        const int x = i * 15;
        const QColor tile = QColor::fromHsv((i * 23) % 360, 90, 230);
        p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
        p.setBrush(tile);
        p.drawPolygon(QPolygon({QPoint(x, 120), QPoint(x + 7, 100), QPoint(x + 15, 120)}));
        p.drawPolygon(QPolygon({QPoint(x + 7, 100), QPoint(x + 15, 120), QPoint(x + 22, 100)}));
    }
    p.drawImage(QPoint(18, 18), ApplicationPicture(64));
    QFont font(QStringLiteral("Sans Serif"), 30, QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(100, 14, 250, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral(TSL_PRODUCT_NAME));
    p.setFont(QFont(QStringLiteral("Sans Serif"), 10));
    p.drawText(QRect(102, 60, 250, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Photo capture dates, in batches"));
    return image;
}
