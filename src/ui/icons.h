// The program's own pictures, drawn as SVG and compiled in.
#pragma once

#include <QIcon>
#include <QString>

namespace orx {

// The picture of that name ("new", "open", ..., "orx" for the program itself).
QIcon orxicon(const QString& name);

} // namespace orx
