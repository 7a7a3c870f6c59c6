// The pictures are rendered here rather than through Qt's SVG icon plugin, so that a
// missing plugin cannot leave the toolbar blank.
#include "ui/icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <initializer_list>

// The resources live in a static library: nothing would pull them into the program
// without this reference.
static void initresources() {
    Q_INIT_RESOURCE(icons);
}

namespace orx {

QIcon orxicon(const QString& name) {
    static const bool ready = (initresources(), true);
    (void)ready;
    QSvgRenderer svg(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
    QIcon icon;
    if (!svg.isValid()) return icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
        QPixmap p(size, size);
        p.fill(Qt::transparent);
        QPainter painter(&p);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(p);
    }
    return icon;
}

} // namespace orx
