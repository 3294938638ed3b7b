/*
 * Derives fonts and pixel lengths from the application's default font, so sizes drawn for a
 * 13-point default follow the desktop's font setting. Both font builders scale the requested
 * points by the default font's points over 13. scale converts that default font to pixels and
 * divides by 13, never going below 1.
 */
#include "app/common/TextSize.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace talvoro::TextSize {

namespace {

constexpr double drawnDefault = 13.0;

// The default font's size in points; a font the desktop gave in pixels
// counts at the screen's resolution.
double defaultPoints(const QFont& base)
{
    if (base.pointSizeF() > 0)
        return base.pointSizeF();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // A pixel-sized font at 96 dpi: 16 px × 72 / 96 = 12 points. A font of neither kind counts as
    // 1 pixel.
    return std::max(1, base.pixelSize()) * 72.0 / dpi;
}

QFont sized(QFont result, double basePoints, double points, QFont::Weight weight)
{
    // With an 11-point default, a request for 26 points gives 11 × 26 / 13 = 22 points, never
    // below 1.
    result.setPointSizeF(std::max(1.0, basePoints * points / drawnDefault));
    result.setWeight(weight);
    return result;
}

} // namespace

QFont font(double points, QFont::Weight weight)
{
    const QFont base = QApplication::font();
    return sized(base, defaultPoints(base), points, weight);
}

QFont monospaced(double points, QFont::Weight weight)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::TypeWriter);
    // Scaled from the application font's size, not the fixed font's own, so both families follow
    // one setting.
    return sized(fixed, defaultPoints(QApplication::font()), points, weight);
}

double scale()
{
    const QFont base = QApplication::font();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const double pixels = base.pixelSize() > 0 ? base.pixelSize() : defaultPoints(base) * dpi / 72.0;
    // A 16 px default gives 16 / 13 ≈ 1.23; a 12 px default gives 0.92, raised to 1.
    return std::max(1.0, pixels / drawnDefault);
}

double length(double points) { return points * scale(); }

int pixels(double points) { return int(std::lround(length(points))); }

} // namespace talvoro::TextSize
