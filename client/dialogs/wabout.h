// The about box: logo, what the program is, its version and source revision, and the way to a newer version.
//
// The addresses of the web page, the repository and the reference use the placeholder domain
// example.org until the program has public addresses of its own; they live in client/ui/wombrixabout.ui.
#pragma once

#include "fixedwidget.h"

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class WOmbrixAbout;
}

class WAboutOmbrix : public QDialog, public zeruva::FixedWidget
{
    Q_OBJECT

public:
    // `revision` and `version` are the build's source revision and version texts, shown as plain text.
    WAboutOmbrix(QWidget *parent, const QString &revision, const QString &version);
    ~WAboutOmbrix() override;

signals:
    // "Check updates" was clicked; the main window hands it to the update checker.
    void sigCheckUpdates();

private slots:
    void on_buttonUpdate_clicked();
    void on_aboutQtButton_clicked();
    void on_closeButton_clicked();

private:
    std::unique_ptr<Ui::WOmbrixAbout> ui;
};
