#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "adif_wizard.h"
#include "resource_path.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    const QString icon = resource_path(QStringLiteral("trevanix.ico"));
    if (QFileInfo::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

    AdifWizard wizard;
    wizard.resize(950, 680);
    wizard.show();
    return QApplication::exec();
}
