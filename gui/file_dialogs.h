// The file dialogs the wizard asks, behind replaceable hooks: the program uses Qt's
// dialogs, and tests put answers of their own in their place.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks for a file name; an empty result means the user cancelled.
using FileDialogFn = std::function<QString(QWidget* parent, const QString& caption,
                                           const QString& dir, const QString& filter)>;

struct FileDialogs {
    FileDialogFn open_file;  // QFileDialog::getOpenFileName by default
    FileDialogFn save_file;  // QFileDialog::getSaveFileName by default
};

// The process-wide hooks, used on the GUI thread only.
FileDialogs& file_dialogs();
