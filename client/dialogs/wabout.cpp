#include "wabout.h"

#include "ui_wombrixabout.h"

#include <QLabel>
#include <QMessageBox>

WAboutOmbrix::WAboutOmbrix(QWidget *parent, const QString &revision, const QString &version)
    : QDialog(parent), ui(std::make_unique<Ui::WOmbrixAbout>())
{
    ui->setupUi(this);
    // Only the placeholders of the two lines change: a bare "#" also starts the links' colours, and the
    // inserted texts must not be read as markup.
    QString text = ui->aboutLabel->text();
    text.replace(QStringLiteral("Mercurial hash: @"), QStringLiteral("Mercurial hash: ") + revision.toHtmlEscaped());
    text.replace(QStringLiteral("Ombrix version: #"), QStringLiteral("Ombrix version: ") + version.toHtmlEscaped());
    ui->aboutLabel->setText(text);
    fixWindow();
}

WAboutOmbrix::~WAboutOmbrix() = default;

void WAboutOmbrix::on_buttonUpdate_clicked()
{
    emit sigCheckUpdates();
}

void WAboutOmbrix::on_aboutQtButton_clicked()
{
    QMessageBox::aboutQt(this);
}

void WAboutOmbrix::on_closeButton_clicked()
{
    close();
}
