#pragma once

#include <QString>

// The path of `filename` in the folder of what ships with the program: the folder of the
// executable. Whether the file exists is left to the caller.
QString resource_path(const QString& filename);
