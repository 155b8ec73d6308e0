#include "maskhistory.h"

namespace ombrix::mask {

StateCommand::StateCommand(Restore restore, MaskSnapshot before, MaskSnapshot after, const QString &text, int mergeId)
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
