#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>

QString resource_path(const QString& filename) {
    // The executable's folder is known only once the application object exists.
    const QString folder =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return QDir(folder).filePath(filename);
}
