// The undo history of the mask editor: each step holds the editor's whole editable state before and
// after it, so every kind of change undoes the same way and a drag is one step.
#pragma once

#include "maskops.h"
#include "ndarray.h"
#include "wire.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QUndoCommand>

namespace framekit {
class FrameStack;
}

namespace ombrix::mask {

// Everything the mask is made from. Arrays are shared, not copied: a state of a 16M-pixel frame costs
// no more than its record.
struct MaskState
{
    Json shapes = Json::array(); // saved shape states, in list order
    QString lessText, moreText;
    bool lessTicked = false, moreTicked = false;
    std::vector<raster::MaskOperation> operations;
    std::optional<NdArray> base;
    QString baseName;
    std::optional<NdArray> data; // the frame shown
    QString title;
    // The HDF5 stack the frame comes from, and its index there (-1: not from a stack).
    std::shared_ptr<const framekit::FrameStack> stack;
    QString stackPath;
    int stackFrame = -1;
    std::string poni; // the rings' geometry
    QString poniName;

    // Arrays are the same when they share their elements (a state copied from another), so that a
    // frame opened again counts as a change.
    bool operator==(const MaskState &other) const;
};

class StateCommand : public QUndoCommand
{
public:
    using Restore = std::function<void(const MaskState &)>;
    // `mergeId` >= 0 lets consecutive steps of one kind (typing in one field) become one.
    StateCommand(Restore restore, MaskState before, MaskState after, const QString &text, int mergeId = -1);

    void undo() override;
    void redo() override;
    int id() const override { return m_mergeId; }
    bool mergeWith(const QUndoCommand *other) override;

private:
    Restore m_restore;
    MaskState m_before, m_after;
    int m_mergeId;
    bool m_done = true; // the change has happened when the step is pushed
};

} // namespace ombrix::mask
