/*
 * Sends each prompt to an installed hook, or to Qt when none is set. The hooks sit in one
 * process-wide object; a ScopedHooks swaps its own in and puts the earlier ones back on
 * destruction, so nested guards must end in reverse order of creation. The file functions share
 * one hook, told apart by kind, and those that give a single path take its first entry.
 */
#include "prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace ombrix::prompts {

namespace {

Hooks &hooks()
{
    // Built on the first call with both members unset, which selects the real dialogs.
    static Hooks installed;
    return installed;
}

// Callers test hooks().file first, since calling an empty std::function throws.
QStringList askHook(FileDialog kind, const QString &title, const QString &folder, const QString &filter)
{
    return hooks().file(kind, title, folder, filter);
}

} // namespace

// The earlier hooks move into the guard before the body overwrites them. The parameter is not
// named hooks, which would hide the accessor used here.
ScopedHooks::ScopedHooks(Hooks replacement) : m_previous(std::move(hooks()))
{
    hooks() = std::move(replacement);
}

ScopedHooks::~ScopedHooks()
{
    hooks() = std::move(m_previous);
}

void message(QWidget *parent, Icon icon, const QString &title, const QString &text)
{
    if (hooks().message) {
        hooks().message(icon, title, text);
        return;
    }
    const QMessageBox::Icon boxIcon = icon == Icon::Critical  ? QMessageBox::Critical
                                      : icon == Icon::Warning ? QMessageBox::Warning
                                                              : QMessageBox::Information;
    QMessageBox box(boxIcon, title, text, QMessageBox::Ok, parent);
    // Qt's default, AutoText, would render text that looks like HTML as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString openFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter, Accept accept)
{
    // value(0) turns an empty list into an empty string, so a hook that gives no path reads as a
    // cancel.
    if (hooks().file)
        return askHook(FileDialog::OpenFile, title, folder, filter).value(0);
    if (accept == Accept::ExistingFile)
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name passes, as for saving; a native dialog would still refuse one that is no file.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QStringList openFiles(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    if (hooks().file)
        return askHook(FileDialog::OpenFiles, title, folder, filter);
    return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString saveFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    if (hooks().file)
        return askHook(FileDialog::SaveFile, title, folder, filter).value(0);
    return QFileDialog::getSaveFileName(parent, title, folder, filter);
}

QString existingFolder(QWidget *parent, const QString &title, const QString &folder)
{
    if (hooks().file)
        return askHook(FileDialog::ExistingFolder, title, folder, QString()).value(0);
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

} // namespace ombrix::prompts
