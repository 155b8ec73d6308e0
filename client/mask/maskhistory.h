// The mask document's undo history: each step keeps the document's snapshot before and after it, so every
// kind of change undoes the same way, a drag is one step, and typing in one field can grow one step.
#pragma once

#include "masksnapshot.h"

#include <cstddef>
#include <deque>
#include <string>

namespace ombrix::mask {

class MaskHistory
{
public:
    // Steps kept before the oldest go; a snapshot shares its arrays, so a step costs little.
    static constexpr std::size_t kLimit = 500;

    struct Step
    {
        std::string text;
        MaskSnapshot before, after;
        int mergeId = -1; // >= 0: a next step of the same id becomes part of this one
    };

    // Adds `step` after the current one; the steps undone before it go. It becomes part of the current step
    // when both carry the same mergeId >= 0.
    void push(Step step);
    // The snapshot to go back to, or forward to; nothing at either end.
    const MaskSnapshot *undo();
    const MaskSnapshot *redo();
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < m_steps.size(); }
    // How many steps are done: the steps 0 .. index() - 1 are, the others were undone.
    std::size_t index() const { return m_index; }
    std::size_t count() const { return m_steps.size(); }
    const std::string &text(std::size_t step) const { return m_steps[step].text; }
    void clear();

private:
    std::deque<Step> m_steps;
    std::size_t m_index = 0;
};

} // namespace ombrix::mask
