// The mask editor's undo steps: each step keeps the editor's whole state before and after it.
#include "maskoverlay.h"
#include "ringroi.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <algorithm>

#include <QAction>
#include <QUndoView>

using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

constexpr int kUndoSteps = 500;

} // namespace

void WMask::setupHistory()
{
    m_history.setUndoLimit(kUndoSteps);
    ui->historyView->setStack(&m_history);
    ui->historyView->setEmptyLabel(QStringLiteral("Start"));
    QAction *undo = m_history.createUndoAction(this);
    undo->setShortcuts(QKeySequence::Undo);
    QAction *redo = m_history.createRedoAction(this);
    // Written as text: combining Qt::Modifier and Qt::Key with "|" is deprecated in C++20 under Qt 5.
    redo->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
    addAction(undo);
    addAction(redo);
    connect(ui->undoButton, &QPushButton::clicked, &m_history, &QUndoStack::undo);
    connect(ui->redoButton, &QPushButton::clicked, &m_history, &QUndoStack::redo);
    connect(&m_history, &QUndoStack::canUndoChanged, ui->undoButton, &QPushButton::setEnabled);
    connect(&m_history, &QUndoStack::canRedoChanged, ui->redoButton, &QPushButton::setEnabled);
    ui->undoButton->setEnabled(false);
    ui->redoButton->setEnabled(false);
}

void WMask::syncShapes()
{
    Json shapes = Json::array();
    for (const InvertibleROI *shape : m_roi)
        shapes.push_back(shape->saveState());
    m_doc.setShapes(std::move(shapes));
}

const MaskSnapshot &WMask::currentState()
{
    syncShapes();
    return m_doc.snapshot();
}

void WMask::commit(const QString &text, int mergeId)
{
    if (m_restoring || m_batch > 0)
        return;
    MaskSnapshot now = currentState();
    if (now == m_committed)
        return;
    MaskSnapshot before = std::exchange(m_committed, now);
    m_history.push(new StateCommand([this](const MaskSnapshot &state) { restoreState(state); }, std::move(before),
                                    std::move(now), text, mergeId));
}

void WMask::restoreState(const MaskSnapshot &state)
{
    m_restoring = true;
    const auto shown = m_doc.frame() ? m_doc.frame()->rawData() : nullptr;
    m_doc.restore(state);
    if (state.frame && state.frame->rawData() == shown)
        setWindowTitle(QStringLiteral("Mask - ") + QString::fromStdString(state.frameName)); // the same image
    else
        showFrame();
    ui->lessEdit->setText(QString::fromStdString(state.lessText));
    ui->moreEdit->setText(QString::fromStdString(state.moreText));
    ui->lessCheckbox->setChecked(state.lessTicked);
    ui->moreCheckbox->setChecked(state.moreTicked);
    showStackControls(state.stackFrame);
    restoreShapes(state.shapes);
    m_restoring = false;
    m_committed = state;
    refreshRings();
    updateLabels();
    schedulePreview();
}

void WMask::restoreShapes(const Json &states)
{
    bool sameKinds = states.size() == m_roi.size();
    for (std::size_t k = 0; sameKinds && k < m_roi.size(); ++k)
        sameKinds = states[k].value("type", std::string()) == m_roi[k]->type;
    if (sameKinds) {
        // Only the shapes that differ change, so a step of one shape keeps the others as they are.
        for (std::size_t k = 0; k < m_roi.size(); ++k)
            if (m_roi[k]->saveState() != states[k])
                m_roi[k]->setState(states[k]);
        return;
    }
    detachAll();
    for (const Json &state : states) {
        std::unique_ptr<InvertibleROI> shape = InvertibleROI::getROIByState(state);
        if (shape && shape->setState(state))
            attachRoi(std::move(shape));
    }
}

QString WMask::describeShapeChange(const InvertibleROI *shape) const
{
    const auto it = std::find(m_roi.begin(), m_roi.end(), shape);
    const std::size_t index = static_cast<std::size_t>(it - m_roi.begin());
    const QString name = shapeName(shape);
    if (index >= m_committed.shapes.size())
        return QStringLiteral("Change ") + name;
    const Json &before = m_committed.shapes[index];
    const Json after = shape->saveState();
    const auto differs = [&](const char *key) { return before.value(key, Json()) != after.value(key, Json()); };
    if (differs("invert"))
        return QStringLiteral("Invert ") + name;
    if (shape->type == RingROI::kType)
        return QStringLiteral("Edit ") + name;
    if (differs("angle"))
        return QStringLiteral("Turn ") + name;
    if (differs("size"))
        return QStringLiteral("Resize ") + name;
    if (differs("points") && before.value("points", Json()).size() != after.value("points", Json()).size())
        return QStringLiteral("Reshape ") + name;
    if (differs("points")) {
        // Moved when every vertex moved by the same step.
        const Json &a = before["points"], &b = after["points"];
        const double dx = b[0][0].get<double>() - a[0][0].get<double>();
        const double dy = b[0][1].get<double>() - a[0][1].get<double>();
        for (std::size_t k = 1; k < a.size(); ++k)
            if (b[k][0].get<double>() - a[k][0].get<double>() != dx ||
                b[k][1].get<double>() - a[k][1].get<double>() != dy)
                return QStringLiteral("Reshape ") + name;
    }
    return QStringLiteral("Move ") + name;
}
