// Mix-in for top-level windows and dialogs: keeps the window on the available area of its screen.
#pragma once

#include <QRect>

namespace zeruva {

// The window rectangle shrunk to fit `available` and moved so that it lies inside it.
QRect fittedGeometry(const QRect &window, const QRect &available);

class FixedWidget
{
public:
    virtual ~FixedWidget() = default;
    // Called once after the form is set up, and again after a saved geometry is restored: a window
    // remembered on a screen that is gone, or larger than this one, comes back fully visible.
    void fixWindow();

protected:
    FixedWidget() = default;
};

} // namespace zeruva
