#include "maskhistory.h"

namespace ombrix::mask {

namespace {

bool sameArray(const std::optional<NdArray> &a, const std::optional<NdArray> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->rawData() == b->rawData() && a->shape() == b->shape() && a->dtype() == b->dtype();
}

} // namespace

bool MaskState::operator==(const MaskState &o) const
{
    return shapes == o.shapes && lessText == o.lessText && moreText == o.moreText && lessTicked == o.lessTicked &&
           moreTicked == o.moreTicked && operations == o.operations && sameArray(base, o.base) &&
           baseName == o.baseName && sameArray(data, o.data) && title == o.title && poni == o.poni &&
           poniName == o.poniName && stack == o.stack && stackPath == o.stackPath && stackFrame == o.stackFrame;
}

StateCommand::StateCommand(Restore restore, MaskState before, MaskState after, const QString &text, int mergeId)
    : m_restore(std::move(restore)), m_before(std::move(before)), m_after(std::move(after)), m_mergeId(mergeId)
{
    setText(text);
}

void StateCommand::undo()
{
    m_restore(m_before);
    m_done = false;
}

void StateCommand::redo()
{
    if (!m_done)
        m_restore(m_after);
    m_done = true;
}

bool StateCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = static_cast<const StateCommand *>(other);
    if (next->m_mergeId != m_mergeId)
        return false;
    m_after = next->m_after;
    setText(next->text());
    return true;
}

} // namespace ombrix::mask
