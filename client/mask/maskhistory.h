// The undo history of the mask editor: each step holds the mask document's snapshot before and after it,
// so every kind of change undoes the same way and a drag is one step.
#pragma once

#include "maskdocument.h"

#include <functional>

#include <QString>
#include <QUndoCommand>

namespace ombrix::mask {

class StateCommand : public QUndoCommand
{
public:
    using Restore = std::function<void(const MaskSnapshot &)>;
    // `mergeId` >= 0 lets consecutive steps of one kind (typing in one field) become one.
    StateCommand(Restore restore, MaskSnapshot before, MaskSnapshot after, const QString &text, int mergeId = -1);

    void undo() override;
    void redo() override;
    int id() const override { return m_mergeId; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    Restore m_restore;
    MaskSnapshot m_before, m_after;
    int m_mergeId;
    bool m_done = true; // the change has happened when the step is pushed
};

} // namespace ombrix::mask
