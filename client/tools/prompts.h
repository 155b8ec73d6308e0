// The program's modal message boxes and file dialogs, behind one seam so that tests can answer them
// without a nested event loop.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace ombrix::prompts {

enum class Icon
{
    Critical,
    Warning,
    Information
};
enum class FileDialog
{
    OpenFile,
    OpenFiles,
    SaveFile,
    ExistingFolder
};
// What an open-file dialog takes: an existing file, or also a name typed that is no file on its own, such as
// the address of one frame in an HDF5 file ("FILE.h5::/entry/data/data[7]"), which is given as typed.
enum class Accept
{
    ExistingFile,
    FileOrAddress
};

// A modal message box with an OK button. The text is always shown as plain text: it may come from
// the server or from files.
void message(QWidget *parent, Icon icon, const QString &title, const QString &text);

// Qt's file dialogs; an empty result (or list) means the user cancelled.
QString openFile(QWidget *parent, const QString &title, const QString &folder, const QString &filter,
                 Accept accept = Accept::ExistingFile);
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
