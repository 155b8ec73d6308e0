// A calibrant's rings drawn over an image view for the geometry its window uses, chosen from a "Calibrant rings"
// submenu of the view's context menu: a glance tells whether the geometry still fits a new frame.
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QString>

class QGraphicsPathItem;

namespace ombrix::kit {
class ImageView;
}

namespace ombrix::calib {

class CalibrantOverlay : public QObject
{
    Q_OBJECT

public:
    // `poniText` gives the PONI text of the geometry in use (empty when there is none).
    CalibrantOverlay(kit::ImageView *view, std::function<std::string()> poniText);

    QString calibrant() const { return m_name; }
    // Shows the rings of the calibrant `name` ("" hides them).
    void setCalibrant(const QString &name);
    // Draws the rings anew for the image shown and the geometry given now; nothing without either.
    void refresh();
    const QGraphicsPathItem *item() const { return m_item; }

private:
    kit::ImageView *m_view;
    std::function<std::string()> m_poniText;
    QGraphicsPathItem *m_item;
    QString m_name;
};

} // namespace ombrix::calib
