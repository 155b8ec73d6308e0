// The mask editor's intensity thresholds: the two fields and their boxes.
#include "prompts.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

namespace {

// Passed to commit with typed text, a separate id for each field, so that edits of one are not
// taken for edits of the other. Ticking a box passes none.
enum MergeId
{
    kLessTextMerge = 1,
    kMoreTextMerge = 2,
};

} // namespace

// Gives nothing while the document reports a field as unfinished, without telling the user;
// checkedThresholds adds the message.
std::optional<raster::Thresholds> WMask::getLessMore() const
{
    if (m_doc.unfinishedField() != MaskDocument::Field::None)
        return std::nullopt;
    return m_doc.typedThresholds();
}

std::optional<raster::Thresholds> WMask::checkedThresholds()
{
    if (auto thresholds = getLessMore())
        return thresholds;
    // getLessMore gave nothing, so some field is unfinished: if it is not Less, the message names
    // the other.
    const bool lessBad = m_doc.unfinishedField() == MaskDocument::Field::Less;
    const QString field = lessBad ? ui->lessCheckbox->text() : ui->moreCheckbox->text();
    prompts::message(this, Icon::Critical, kErrorTitle,
                     QStringLiteral("The \"%1\" field needs a whole number.").arg(field));
    return std::nullopt;
}

void WMask::on_lessCheckbox_toggled(bool checked)
{
    // The document changes before the preview and the commit, so that both work from the new
    // state.
    m_doc.setLessTicked(checked);
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->lessCheckbox->text()));
}

void WMask::on_moreCheckbox_toggled(bool checked)
{
    m_doc.setMoreTicked(checked);
    schedulePreview();
    commit((checked ? QStringLiteral("Tick \"%1\"") : QStringLiteral("Untick \"%1\"")).arg(ui->moreCheckbox->text()));
}

void WMask::on_lessEdit_textChanged(const QString &text)
{
    m_doc.setLessText(text.toStdString());
    schedulePreview();
    // Both texts go into one arg call, which fills the places in a single pass: a "%2" inside the
    // label is not replaced.
    commit(QStringLiteral("\"%1\" %2").arg(ui->lessCheckbox->text(), text), kLessTextMerge);
}

void WMask::on_moreEdit_textChanged(const QString &text)
{
    m_doc.setMoreText(text.toStdString());
    schedulePreview();
    commit(QStringLiteral("\"%1\" %2").arg(ui->moreCheckbox->text(), text), kMoreTextMerge);
}
