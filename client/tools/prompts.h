// The program's modal message boxes and file dialogs, behind one seam so that tests can answer them
// without a nested event loop.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace ombrix::prompts {

enum class Icon { Critical, Warning, Information };
enum class FileDialog { OpenFile, OpenFiles, SaveFile, ExistingFolder };

// A modal message box with an OK button. The text is always shown as plain text: it may come from
// the server or from files.
void message(QWidget *parent, Icon icon, const QString &title, const QString &text);

// Qt's file dialogs; an empty result (or list) means the user cancelled.
QString openFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QStringList openFiles(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QString saveFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter);
QString existingFolder(QWidget *parent, const QString &title, const QString &folder);

// What a test installs in place of the real boxes and dialogs. Unset members fall back to the real ones.
struct Hooks
{
    std::function<void(Icon icon, const QString &title, const QString &text)> message;
    // Gives the chosen paths (empty to cancel) for the dialog of `kind`.
    std::function<QStringList(FileDialog kind, const QString &title, const QString &folder, const QString &filter)>
        file;
};
// Installs hooks for the life of the returned guard's scope.
class ScopedHooks
{
public:
    explicit ScopedHooks(Hooks hooks);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks &) = delete;
    ScopedHooks &operator=(const ScopedHooks &) = delete;

private:
    Hooks m_previous;
};

} // namespace ombrix::prompts
