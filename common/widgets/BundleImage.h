// Images of the program's bundle by name: the name is looked up in the key-value resource first (so a
// resource may name another file), then the file is taken from the bundle's resource folder, as given or
// with ".png" added. Only from the GUI thread (pixmaps).
#pragma once

#include <QPixmap>
#include <string_view>

namespace velmor::widgets {

// A null pixmap when no such file exists; callers keep the name as the record of what they show.
QPixmap bundleImage(std::string_view name);
// The file of that image; empty when there is none.
QString bundleImagePath(std::string_view name);
// A 16-pixel padlock: the bundle's image of that name, else one drawn here.
QPixmap lockPixmap(std::string_view name);

}  // namespace velmor::widgets
