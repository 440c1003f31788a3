// How the program presents itself to a desktop: its application id and its icon.
#pragma once

#include <QIcon>
#include <QString>

// The application id: the name of the desktop entry (without ".desktop"), of the theme icon
// and of the metadata that an installation puts under share/.
inline const QString APP_ID = QStringLiteral("org.trevanix.Trevanix");

// The icon file that ships in the resource folder.
inline const QString ICON_FILE = QStringLiteral("trevanix.ico");

// The program's icon: the icon file of the resource folder when it is there, else the theme
// icon named APP_ID that an installation under share/icons provides, else a null icon.
QIcon program_icon();

// Gives the application object its desktop entry name, which Wayland shells use to match
// the window to the menu entry, and the program icon when there is one.
void set_up_application();
