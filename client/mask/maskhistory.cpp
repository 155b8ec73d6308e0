/*
 * Keeps the steps in a deque, with m_index counting the done ones; undo hands out a step's
 * "before", redo its "after".
 */
#include "maskhistory.h"

#include <utility>

namespace ombrix::mask {

void MaskHistory::push(Step step)
{
    // With 5 steps and m_index 2, the last three go.
    m_steps.erase(m_steps.begin() + static_cast<std::ptrdiff_t>(m_index), m_steps.end());
    if (step.mergeId >= 0 && !m_steps.empty() && m_steps.back().mergeId == step.mergeId) {
        // The merged step keeps its own "before", so one undo takes back all the typing.
        m_steps.back().after = std::move(step.after);
        m_steps.back().text = std::move(step.text);
        return;
    }
    m_steps.push_back(std::move(step));
    if (m_steps.size() > kLimit)
        m_steps.pop_front();
    m_index = m_steps.size();
}

const MaskSnapshot *MaskHistory::undo()
{
    if (!canUndo())
        return nullptr;
    return &m_steps[--m_index].before;
}

const MaskSnapshot *MaskHistory::redo()
{
    if (!canRedo())
        return nullptr;
    return &m_steps[m_index++].after;
}

void MaskHistory::clear()
{
    m_steps.clear();
    m_index = 0;
}

} // namespace ombrix::mask
