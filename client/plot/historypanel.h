// The controls of a plot window's history: which view the window shows, which series, the list of its
// patterns, the pins of the overlay and the exports. Only widgets; the window decides what they do.
#pragma once

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeView;

namespace ombrix::plot {

class HistoryPanel : public QWidget
{
    Q_OBJECT
public:
    enum View
    {
        Latest,
        Waterfall,
        Overlay
    };

    explicit HistoryPanel(QWidget *parent = nullptr);

    QComboBox *viewCombo = nullptr;
    QComboBox *seriesCombo = nullptr;
    QLabel *noteLabel = nullptr; // says when old patterns were dropped for the memory budget
    QTreeView *list = nullptr;
    QPushButton *pinButton = nullptr;
    QPushButton *unpinButton = nullptr;
    QCheckBox *offsetCheck = nullptr;
    QComboBox *referenceCombo = nullptr; // "None", then the pinned patterns
    QPushButton *clearButton = nullptr;
    QToolButton *exportButton = nullptr;
    QAction *exportTableAction = nullptr;
    QAction *exportNexusAction = nullptr;
    QAction *exportWaterfallAction = nullptr;
};

} // namespace ombrix::plot
