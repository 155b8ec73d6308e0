// The typed levels of a colour view: a field for each end and an "Auto" button. Shared by the image view and
// the waterfall, so that both take levels the same way: a field keeps what the user is typing while new data
// arrive, and levels typed by hand switch automatic levels off.
#pragma once

#include "levelmap.h"

#include <QLocale>
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ombrix::kit {

class LevelsFields : public QWidget
{
    Q_OBJECT
public:
    // The object and accessible names of the fields and the button, unique within their window.
    struct Names
    {
        QString low, high, autoButton;
        QString lowAccessible, highAccessible, autoAccessible;
        QString autoToolTip;
    };
    explicit LevelsFields(const Names &names, QWidget *parent = nullptr);

    // Shows the levels in use; a field the user is typing in keeps its text.
    void showLevels(Levels levels);
    bool autoEnabled() const;
    // Emits autoToggled when it changes.
    void setAutoEnabled(bool on);
    QLineEdit *lowEdit() const { return m_low; }
    QLineEdit *highEdit() const { return m_high; }

signals:
    // The user finished typing levels that differ from those shown; automatic levels are off already.
    void levelsTyped(Levels levels);
    void autoToggled(bool on);

private:
    void onEditingFinished();

    QLineEdit *m_low = nullptr;
    QLineEdit *m_high = nullptr;
    QToolButton *m_auto = nullptr;
    Levels m_shown;
};

// Numbers in the user's locale, without group separators, which only get in the way in a narrow field.
QLocale levelLocale();

} // namespace ombrix::kit
