// Checks the icon of an installed or unpacked TREVANIX from its share/ folder. Run offscreen
// with XDG_DATA_DIRS naming that folder: from here, where no trevanix.ico lies beside the
// executable, the program's own set-up and wizard must find the theme icon. Exit status 0
// when both the application and the wizard window have an icon, 1 when not.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSize>
#include <QTextStream>

#include "adif_wizard.h"
#include "desktop.h"
#include "resource_path.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTextStream out(stdout);
    if (QFileInfo::exists(resource_path(ICON_FILE))) {
        out << "installed_icon_check: " << resource_path(ICON_FILE)
            << " would be used instead of the theme icon\n";
        return 1;
    }

    set_up_application();
    AdifWizard wizard;
    const QIcon icon = wizard.windowIcon();
    out << "desktop file name: " << QGuiApplication::desktopFileName() << "\n"
        << "application icon: " << (QApplication::windowIcon().isNull() ? "null" : "set") << "\n"
        << "window icon: " << (icon.isNull() ? "null" : "set") << ", sizes";
    for (const QSize& size : icon.availableSizes()) out << ' ' << size.width();
    out << "\n";

    const bool ok = !QApplication::windowIcon().isNull() && !icon.isNull() &&
                    !icon.pixmap(48, 48).isNull() && QGuiApplication::desktopFileName() == APP_ID;
    out << (ok ? "icon found\n" : "no icon\n");
    return ok ? 0 : 1;
}
