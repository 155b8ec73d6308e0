/*
 * Builds the controls of the history panel and lays them out in one column: view and series
 * choice, note, list, overlay controls, then clearing and export. The constructor creates the
 * widgets first and arranges them afterwards, keeping those needed later in members. It connects
 * no signals and gives the list no model, so the panel holds no behaviour of its own here.
 */
#include "historypanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace ombrix::plot {

namespace {

// Returns the widget in its own type, so that creating, naming and storing it fit in one
// statement. The accessible name is given apart from the caption, which may carry an "&".
template <class W> W *named(W *widget, const char *objectName, const QString &accessible)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(accessible);
    return widget;
}

} // namespace

HistoryPanel::HistoryPanel(QWidget *parent) : QWidget(parent)
{
    viewCombo = named(new QComboBox(this), "viewCombo", QStringLiteral("View"));
    // The order fixes the indexes: Latest is 0, Waterfall 1 and Overlay 2.
    viewCombo->addItems({QStringLiteral("Latest"), QStringLiteral("Waterfall"), QStringLiteral("Overlay")});
    seriesCombo = named(new QComboBox(this), "seriesCombo", QStringLiteral("Series"));
    // The width follows the minimum of 12 characters instead of the longest label, so a long
    // series name does not widen the panel.
    seriesCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    seriesCombo->setMinimumContentsLength(12);
    auto *viewLabel = new QLabel(QStringLiteral("&View"), this);
    // A label's "&" shortcut works only through its buddy: it moves the focus to the combo box.
    // The shortcut letters in this panel are all different, and a new one should stay so.
    viewLabel->setBuddy(viewCombo);
    auto *seriesLabel = new QLabel(QStringLiteral("&Series"), this);
    seriesLabel->setBuddy(seriesCombo);

    noteLabel = named(new QLabel(this), "historyNoteLabel", QStringLiteral("History note"));
    // Plain text shows any markup in a note as it is written.
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setWordWrap(true);
    // While hidden, the label takes no room in the layout.
    noteLabel->hide();

    list = named(new QTreeView(this), "historyList", QStringLiteral("History"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true); // long series stay quick to scroll
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setToolTip(QStringLiteral("Arrows, Home and End step through the patterns"));

    pinButton = named(new QPushButton(QStringLiteral("&Pin"), this), "pinButton", QStringLiteral("Pin"));
    pinButton->setToolTip(QStringLiteral("Pin the pattern shown, for the overlay"));
    unpinButton =
        named(new QPushButton(QStringLiteral("&Unpin all"), this), "unpinButton", QStringLiteral("Unpin all"));
    offsetCheck = named(new QCheckBox(QStringLiteral("&Offset"), this), "offsetCheck", QStringLiteral("Offset"));
    offsetCheck->setToolTip(QStringLiteral("Stack the overlaid patterns"));
    referenceCombo = named(new QComboBox(this), "referenceCombo", QStringLiteral("Difference against"));
    // As the first entry, "None" is index 0 and the current choice from the start.
    referenceCombo->addItem(QStringLiteral("None"));
    auto *referenceLabel = new QLabel(QStringLiteral("&Difference to"), this);
    referenceLabel->setBuddy(referenceCombo);

    clearButton = named(new QPushButton(QStringLiteral("&Clear history"), this), "clearHistoryButton",
                        QStringLiteral("Clear history"));
    exportButton = named(new QToolButton(this), "exportButton", QStringLiteral("Export"));
    exportButton->setText(QStringLiteral("&Export"));
    // A click opens the menu straight away, as the button has no action of its own.
    exportButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the button is made the menu's parent and deletes it.
    auto *menu = new QMenu(exportButton);
    exportTableAction = menu->addAction(QStringLiteral("Series as text table..."));
    exportTableAction->setObjectName(QStringLiteral("exportTableAction"));
    exportNexusAction = menu->addAction(QStringLiteral("Series as NeXus file..."));
    exportNexusAction->setObjectName(QStringLiteral("exportNexusAction"));
    exportWaterfallAction = menu->addAction(QStringLiteral("Waterfall as PNG..."));
    exportWaterfallAction->setObjectName(QStringLiteral("exportWaterfallAction"));
    exportButton->setMenu(menu);

    // The inner layouts start without a parent; addLayout below hands them to the outer one.
    auto *choose = new QGridLayout;
    choose->addWidget(viewLabel, 0, 0);
    choose->addWidget(viewCombo, 0, 1);
    choose->addWidget(seriesLabel, 1, 0);
    choose->addWidget(seriesCombo, 1, 1);
    choose->setColumnStretch(1, 1);
    auto *overlay = new QGridLayout;
    overlay->addWidget(pinButton, 0, 0);
    overlay->addWidget(unpinButton, 0, 1);
    overlay->addWidget(offsetCheck, 0, 2);
    overlay->addWidget(referenceLabel, 1, 0);
    // Spans two columns, to end level with the offset box above.
    overlay->addWidget(referenceCombo, 1, 1, 1, 2);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(clearButton);
    bottom->addStretch(1);
    bottom->addWidget(exportButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(choose);
    layout->addWidget(noteLabel);
    // The only stretch in the column, so the list takes the spare height.
    layout->addWidget(list, 1);
    layout->addLayout(overlay);
    layout->addLayout(bottom);
}

} // namespace ombrix::plot
