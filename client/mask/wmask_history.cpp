// The mask editor's undo steps: the document keeps them; the window makes a step after each change, lists
// the steps, and shows the document again after undo, redo or a step chosen in the list.
#include "maskoverlay.h"
#include "ringroi.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <QAction>
#include <QSignalBlocker>

using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

void WMask::setupHistory()
{
    auto *undo = new QAction(QStringLiteral("Undo"), this);
    undo->setShortcuts(QKeySequence::Undo);
    auto *redo = new QAction(QStringLiteral("Redo"), this);
    // Written as text: combining Qt::Modifier and Qt::Key with "|" is deprecated in C++20 under Qt 5.
    redo->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
    addAction(undo);
    addAction(redo);
    connect(undo, &QAction::triggered, this, &WMask::undo);
    connect(redo, &QAction::triggered, this, &WMask::redo);
    connect(ui->undoButton, &QPushButton::clicked, this, &WMask::undo);
    connect(ui->redoButton, &QPushButton::clicked, this, &WMask::redo);
    connect(ui->historyView, &QListWidget::currentRowChanged, this, &WMask::goToStep);
    showHistory();
}

void WMask::showHistory()
{
    const MaskHistory &history = m_doc.history();
    QListWidget *list = ui->historyView;
    const QSignalBlocker quiet(list);
    // Row 0 is the state before the first step.
    const int rows = static_cast<int>(history.count()) + 1;
    while (list->count() > rows)
        delete list->takeItem(list->count() - 1);
    if (list->count() == 0)
        list->addItem(QStringLiteral("Start"));
    for (int row = 1; row < rows; ++row) {
        const QString text = QString::fromStdString(history.text(static_cast<std::size_t>(row - 1)));
        if (row < list->count())
            list->item(row)->setText(text);
        else
            list->addItem(text);
    }
    list->setCurrentRow(static_cast<int>(history.index()));
    ui->undoButton->setEnabled(history.canUndo());
    ui->redoButton->setEnabled(history.canRedo());
}

void WMask::commit(const QString &text, int mergeId)
{
    if (!m_showing && m_doc.commit(text.toStdString(), mergeId))
        showHistory();
}

void WMask::undo()
{
    if (m_doc.undo())
        showDocument();
}

void WMask::redo()
{
    if (m_doc.redo())
        showDocument();
}

void WMask::goToStep(int index)
{
    if (index >= 0 && m_doc.goTo(static_cast<std::size_t>(index)))
        showDocument();
}

void WMask::showDocument()
{
    m_showing = true;
    const MaskSnapshot &state = m_doc.snapshot();
    if (state.frame && m_shownFrame && state.frame->rawData() == m_shownFrame->rawData())
        setWindowTitle(QStringLiteral("Mask - ") + QString::fromStdString(state.frameName)); // the same image
    else
        showFrame();
    ui->lessEdit->setText(QString::fromStdString(state.lessText));
    ui->moreEdit->setText(QString::fromStdString(state.moreText));
    ui->lessCheckbox->setChecked(state.lessTicked);
    ui->moreCheckbox->setChecked(state.moreTicked);
    showStackControls();
    showShapes();
    m_showing = false;
    refreshRings();
    updateLabels();
    schedulePreview();
    showHistory();
}

void WMask::showShapes()
{
    const Json &states = m_doc.shapes();
    // The items that already show a shape of the same kind at the same place stay, so a step of one shape
    // keeps the others' items as they are; only those that differ change.
    std::size_t kept = 0;
    while (kept < m_roi.size() && kept < states.size() &&
           states[kept].value("type", std::string()) == m_roi[kept]->type)
        ++kept;
    detachItems(kept);
    for (std::size_t k = 0; k < kept; ++k)
        if (m_roi[k]->saveState() != states[k])
            m_roi[k]->setState(states[k]);
    // The document holds only states a shape takes, so each state has its item, in the document's order.
    for (std::size_t k = kept; k < states.size(); ++k) {
        std::unique_ptr<InvertibleROI> shape = InvertibleROI::getROIByState(states[k]);
        shape->setState(states[k]);
        attachRoi(std::move(shape));
    }
}
