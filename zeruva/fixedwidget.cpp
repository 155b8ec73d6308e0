/*
 * Shrinks a window to its screen's available area and shifts it inside. One function computes the
 * rectangle from plain geometry, and the method applies it to the widget behind the mix-in.
 */
#include "fixedwidget.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace zeruva {

QRect fittedGeometry(const QRect &window, const QRect &available)
{
    if (!available.isValid())
        return window;
    QRect fitted(window.topLeft(), window.size().boundedTo(available.size()));
    // QRect's right() is left + width - 1, hence the + 1: with available columns 0 to 99 and width
    // 40, left may reach 60. Shrinking first keeps each upper bound from falling below the lower
    // one, which clamp requires.
    fitted.moveLeft(std::clamp(fitted.left(), available.left(), available.right() - fitted.width() + 1));
    fitted.moveTop(std::clamp(fitted.top(), available.top(), available.bottom() - fitted.height() + 1));
    return fitted;
}

void FixedWidget::fixWindow()
{
    auto *widget = dynamic_cast<QWidget *>(this);
    if (!widget)
        return;
    QScreen *screen = widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Work on the frame so that the title bar stays reachable; the client area follows the same offset.
    const QRect frame = widget->frameGeometry();
    const QRect fitted = fittedGeometry(frame, screen->availableGeometry());
    if (fitted == frame)
        return;
    // resize() takes the client size but move() the frame position, so the decoration is
    // subtracted here only.
    const QSize decoration = frame.size() - widget->size();
    widget->resize(fitted.size() - decoration);
    widget->move(fitted.topLeft());
}

} // namespace zeruva
