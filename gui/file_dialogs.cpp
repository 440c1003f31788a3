/*
 * Creates the single set of hooks on the first call and returns it by reference, so that assigning
 * a hook changes what later callers get.
 */
#include "file_dialogs.h"

#include <QFileDialog>

FileDialogs& file_dialogs() {
    static FileDialogs dialogs{
        [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
            return QFileDialog::getOpenFileName(parent, caption, dir, filter);
        },
        [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
            return QFileDialog::getSaveFileName(parent, caption, dir, filter);
        },
    };
    return dialogs;
}
