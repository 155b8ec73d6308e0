/*
 * Draws the rings of a chosen calibrant as one path item in an image view's scene. The submenu and
 * setCalibrant() both end in refresh(), which asks the callback for the current geometry text,
 * fits its detector to the shape of the image shown and turns the ring angles into outlines.
 * Nothing is cached but the name, so a new image or geometry shows only after another refresh().
 */
#include "calibrantoverlay.h"

#include "calibrate.h"
#include "imageview.h"
#include "outlines.h"

#include <QActionGroup>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QMenu>
#include <QPen>

namespace ombrix::calib {

CalibrantOverlay::CalibrantOverlay(kit::ImageView *view, std::function<std::string()> poniText)
    : QObject(view), m_view(view), m_poniText(std::move(poniText))
{
    QPen pen(QColor(255, 200, 0), 1.0);
    pen.setCosmetic(true);
    m_item = view->scene()->addPath(QPainterPath(), pen);
    m_item->setZValue(5);
    QMenu *menu = view->contextMenu()->addMenu(QStringLiteral("Calibrant rings"));
    auto *group = new QActionGroup(menu);
    QStringList names{QStringLiteral("None")};
    for (const std::string &name : calibrantNames())
        names << QString::fromStdString(name);
    for (const QString &name : names) {
        QAction *action = menu->addAction(name);
        action->setCheckable(true);
        action->setChecked(name == names.front());
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, name, none = names.front()] { setCalibrant(name == none ? QString() : name); });
    }
}

void CalibrantOverlay::setCalibrant(const QString &name)
{
    m_name = name;
    refresh();
}

void CalibrantOverlay::refresh()
{
    QPainterPath path;
    const std::string poni = m_name.isEmpty() || !m_view->hasImage() ? std::string() : m_poniText();
    const auto parsed = integrate::parsePoni(poni);
    const auto *geometry = std::get_if<integrate::Geometry>(&parsed);
    if (geometry && geometry->wavelength > 0 && m_view->image().ndim() == 2) {
        const std::size_t rows = m_view->image().dim(0), cols = m_view->image().dim(1);
        const auto binning = integrate::fitFrameShape(geometry->detector, rows, cols);
        // Bragg's law has no solution below d = λ/2. A wavelength of 1e-10 m is 1 Å and gives 0.5
        // * 0.999 = 0.4995 Å, just under that limit, so a line right at it is not lost to
        // rounding.
        const auto calibrant = namedCalibrant(m_name.toStdString(), geometry->wavelength * 1e10 / 2 * 0.999);
        if (const auto *bin = std::get_if<integrate::Binning>(&binning);
            bin && std::holds_alternative<Calibrant>(calibrant)) {
            // The frame may be binned: its pixels are then b1 by b2 detector pixels in size.
            const double pixel1 = geometry->detector.pixel1 * double(bin->b1);
            const double pixel2 = geometry->detector.pixel2 * double(bin->b2);
            const auto lines =
                ringOutlines(*geometry, ringTwoThetas(std::get<Calibrant>(calibrant), geometry->wavelength), rows, cols,
                             pixel1, pixel2);
            // The view's x runs along the frame's first axis (rows), y along the columns.
            for (const auto &line : lines) {
                path.moveTo(line.front()[0], line.front()[1]);
                for (const auto &p : line)
                    path.lineTo(p[0], p[1]);
            }
        }
    }
    // Set on every path through the method, so that a step that failed above clears the old rings.
    m_item->setPath(path);
}

} // namespace ombrix::calib
