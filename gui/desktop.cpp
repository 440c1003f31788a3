#include "desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>

#include <array>

#include "resource_path.h"

namespace {

// The sizes of the PNG theme icons that an installation puts under share/icons/hicolor.
constexpr std::array<int, 8> ICON_SIZES{16, 22, 24, 32, 48, 64, 128, 256};

// The installed hicolor PNGs, found in the data folders (XDG_DATA_HOME, XDG_DATA_DIRS)
// without the icon theme machinery: for platforms that offer no icon theme, such as the
// offscreen one, and systems without the hicolor theme's index. The first folder that has
// them wins, as in a theme lookup.
QIcon installed_theme_files() {
    const QStringList folders =
        QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& folder : folders) {
        QIcon icon;
        for (int size : ICON_SIZES) {
            const QString side = QString::number(size);
            const QString file = folder + QStringLiteral("/icons/hicolor/") + side +
                                 QLatin1Char('x') + side + QStringLiteral("/apps/") + APP_ID +
                                 QStringLiteral(".png");
            if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
        }
        if (!icon.isNull()) return icon;
    }
    return QIcon();
}

}  // namespace

QIcon program_icon() {
    const QString file = resource_path(ICON_FILE);
    if (QFileInfo::exists(file)) return QIcon(file);
    // An installation for a desktop keeps the icon in the icon theme instead.
    const QIcon themed = QIcon::fromTheme(APP_ID);
    return themed.isNull() ? installed_theme_files() : themed;
}

void set_up_application() {
    QGuiApplication::setDesktopFileName(APP_ID);
    const QIcon icon = program_icon();
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
}
