// "Ring": where the user types the bounds of a ring, arc or sector.
#pragma once

#include "shapes.h"

#include <memory>
#include <optional>

#include <QDialog>

namespace Ui {
class RingDialog;
}

class RingDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RingDialog(const ombrix::raster::Ring &start, QWidget *parent = nullptr);
    ~RingDialog() override;

    // The ring of the fields; nothing while a ticked range lacks a number or neither range is ticked.
    std::optional<ombrix::raster::Ring> ring() const;
    // Asks for a ring, starting from `start`; nothing when the user cancels.
    static std::optional<ombrix::raster::Ring> ask(QWidget *parent, const ombrix::raster::Ring &start);

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void updateState();

    std::unique_ptr<Ui::RingDialog> ui;
};
