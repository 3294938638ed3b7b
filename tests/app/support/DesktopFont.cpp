/*
 * Sets the test run's desktop font through the qt6ct platform theme and checks that it reached the
 * application. requestedSize reads TALVORO_TEST_FONT_POINTS. setDesktopFont writes qt6ct.conf
 * under XDG_CONFIG_HOME and selects the theme. desktopFontMismatch compares the running
 * application's fonts with the requested size. XDG_CONFIG_HOME must already be set, and the theme
 * has to be chosen before the QApplication exists.
 */
#include "DesktopFont.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talvoro::test {

namespace {

constexpr const char* sizeVariable = "TALVORO_TEST_FONT_POINTS";

std::optional<qreal> requestedSize()
{
    const char* value = std::getenv(sizeVariable);
    // An unset variable and an empty one both mean no size was asked for.
    if (!value || !*value) return std::nullopt;
    bool ok = false;
    const qreal points = QString::fromLocal8Bit(value).toDouble(&ok);
    // Values such as "abc", "0" or "-3" throw instead of falling back quietly; "10.5" gives 10.5.
    if (!ok || points <= 0) throw std::invalid_argument(std::string(sizeVariable) + " is not a size in points: " + value);
    return points;
}

// A QFont as its string form (what QFont::toString writes), quoted: the
// commas would otherwise make it a list.
std::string fontEntry(const char* family, qreal points)
{
    // fontEntry("DejaVu Sans", 11) starts "DejaVu Sans,11,…", since QString::number drops a zero
    // fraction. The remaining fields are fixed.
    return "\"" + std::string(family) + "," + QString::number(points).toStdString() +
           ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1\"";
}

} // namespace

std::filesystem::path desktopSettingsFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME this throws rather than writing elsewhere.
    if (!config || !*config) throw std::logic_error("XDG_CONFIG_HOME is not set: make the AppTestEnvironment first");
    return std::filesystem::path(config) / "qt6ct";
}

void setDesktopFont(qreal points)
{
    const auto folder = desktopSettingsFolder();
    std::filesystem::create_directories(folder);
    // trunc replaces any earlier settings, so only the latest size is kept.
    std::ofstream file(folder / "qt6ct.conf", std::ios::trunc);
    // Fusion is what the application gets without the theme too: only the
    // font changes.
    file << "[Appearance]\nstyle=Fusion\ncustom_palette=false\n\n"
         << "[Fonts]\ngeneral=" << fontEntry("DejaVu Sans", points) << "\nfixed="
         << fontEntry("DejaVu Sans Mono", points) << "\n";
    file.close();
    // Checking after close catches both a failed open and a failed flush.
    if (!file) throw std::runtime_error("cannot write " + (folder / "qt6ct.conf").string());
    // The theme is selected only once its settings exist. It must happen before the QApplication
    // is made.
    setenv("QT_QPA_PLATFORMTHEME", "qt6ct", 1);
}

std::optional<qreal> setDesktopFontFromEnvironment()
{
    const auto points = requestedSize();
    if (points) setDesktopFont(*points);
    return points;
}

QString desktopFontMismatch()
{
    const auto points = requestedSize();
    if (!points) return {};
    const QFont general = QApplication::font();
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Both the general and the fixed font must match, each compared fuzzily.
    if (qFuzzyCompare(general.pointSizeF(), *points) && qFuzzyCompare(fixed.pointSizeF(), *points)) return {};
    return QStringLiteral("the desktop's font is %1 pt, but the application's is %2 (%3 pt) and its fixed font %4 "
                          "(%5 pt): is the qt6ct platform theme installed (scripts/install-deps)?")
        .arg(*points)
        .arg(general.family())
        .arg(general.pointSizeF())
        .arg(fixed.family())
        .arg(fixed.pointSizeF());
}

} // namespace talvoro::test
