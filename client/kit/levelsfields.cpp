#include "levelsfields.h"

#include <utility>

#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

namespace ombrix::kit {

namespace {

// Six digits tell levels apart well enough and keep the fields short.
QString formatLevel(double value)
{
    return levelLocale().toString(value, 'g', 6);
}

} // namespace

QLocale levelLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

LevelsFields::LevelsFields(const Names &names, QWidget *parent) : QWidget(parent)
{
    auto makeEdit = [this](const QString &name, const QString &accessible) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setAccessibleName(accessible);
        edit->setToolTip(accessible);
        edit->setValidator(new QDoubleValidator(edit));
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("-0.00000e+000")));
        connect(edit, &QLineEdit::editingFinished, this, &LevelsFields::onEditingFinished);
        return edit;
    };
    m_low = makeEdit(names.low, names.lowAccessible);
    m_high = makeEdit(names.high, names.highAccessible);
    auto *label = new QLabel(QStringLiteral("&Levels"), this);
    label->setBuddy(m_low);

    m_auto = new QToolButton(this);
    m_auto->setObjectName(names.autoButton);
    m_auto->setText(QStringLiteral("Auto"));
    m_auto->setCheckable(true);
    m_auto->setChecked(true);
    m_auto->setAccessibleName(names.autoAccessible);
    m_auto->setToolTip(names.autoToolTip);
    connect(m_auto, &QToolButton::toggled, this, &LevelsFields::autoToggled);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addWidget(m_low);
    layout->addWidget(m_high);
    layout->addWidget(m_auto);
    showLevels(m_shown);
}

void LevelsFields::showLevels(Levels levels)
{
    m_shown = levels;
    // New data arrive every second, faster than a value is typed.
    for (auto [edit, value] : {std::pair{m_low, levels.black}, {m_high, levels.white}})
        if (!(edit->hasFocus() && edit->isModified()))
            edit->setText(formatLevel(value));
}

bool LevelsFields::autoEnabled() const
{
    return m_auto->isChecked();
}

void LevelsFields::setAutoEnabled(bool on)
{
    m_auto->setChecked(on);
}

void LevelsFields::onEditingFinished()
{
    // The typing is over: the fields show the levels again from here on.
    m_low->setModified(false);
    m_high->setModified(false);
    bool lowOk = false, highOk = false;
    const Levels typed{levelLocale().toDouble(m_low->text(), &lowOk), levelLocale().toDouble(m_high->text(), &highOk)};
    if (!lowOk || !highOk) {
        showLevels(m_shown);
        return;
    }
    // Leaving a field unchanged is no edit; anything else is the user's choice and new data keep it.
    if (m_low->text() == formatLevel(m_shown.black) && m_high->text() == formatLevel(m_shown.white))
        return;
    setAutoEnabled(false);
    emit levelsTyped(typed);
}

} // namespace ombrix::kit
