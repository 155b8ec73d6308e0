/*
 * Shows a 2-D array in a zoomable view, with controls and a context menu for levels, colour map,
 * log scale, mask, view reset and PNG export. The ImageItem holds the image and its display state;
 * the controls mirror it, so a setter changes the item and then updates the widgets, blocking
 * signals where they would call back. setImage chooses the levels, hands the array to the item and
 * refits the view while m_follow is set. Panning, zooming or setViewRange clears m_follow, and
 * resetView sets it again. Cursor moves from the view end in updateReadout.
 */
#include "imageview.h"

#include "imageitem.h"
#include "levelsfields.h"
#include "prompts.h"
#include "tools.h"
#include "zoompanview.h"

#include <cmath>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ombrix::kit {

namespace {

// Ten significant digits in 'g' format keep whole numbers up to 9999999999 free of an exponent, so
// pixel positions and large counts read as plain integers.
QString formatValue(double value)
{
    return levelLocale().toString(value, 'g', 10);
}

} // namespace

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    m_scene = new QGraphicsScene(this);
    m_item = new ImageItem;
    m_item->setZValue(-1); // below whatever the users of the view put on it
    m_scene->addItem(m_item);
    m_view = new ZoomPanView(m_scene, this);
    m_view->setObjectName(QStringLiteral("graphicsView"));
    m_view->setAccessibleName(QStringLiteral("Image"));
    m_view->setBackgroundBrush(Qt::black);
    m_view->setFrameShape(QFrame::NoFrame);

    // The order matters: buildMenu connects to m_levels and the connections below use m_readout,
    // both created by buildControls. m_item has to exist before either, as buildMenu asks it for
    // the colour map.
    buildControls();
    buildMenu();

    connect(m_view, &ZoomPanView::viewRangeChanged, this, &ImageView::viewRangeChanged);
    // After the user has panned or zoomed, new images leave the visible range alone until the view
    // is reset.
    connect(m_view, &ZoomPanView::userChangedView, this, [this] { m_follow = false; });
    connect(m_view, &ZoomPanView::resetRequested, this, &ImageView::resetView);
    connect(m_view, &ZoomPanView::cursorMoved, this, &ImageView::updateReadout);
    connect(m_view, &ZoomPanView::cursorLeft, m_readout, &QLabel::clear);
    showLevels();
}

void ImageView::buildControls()
{
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("readoutLabel"));
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setAccessibleName(QStringLiteral("Pixel under the cursor"));
    m_readout->setMinimumWidth(m_readout->fontMetrics().horizontalAdvance(QStringLiteral("x = 00000, y = 00000, ")));
    // The ignored horizontal size hint keeps a long readout from widening the window; the minimum
    // width above still leaves room for the coordinates.
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_levels = new LevelsFields({QStringLiteral("levelBlackEdit"), QStringLiteral("levelWhiteEdit"),
                                 QStringLiteral("autoLevelsButton"), QStringLiteral("Black level"),
                                 QStringLiteral("White level"), QStringLiteral("Automatic levels"),
                                 QStringLiteral("Give each new image automatic levels")},
                                this);

    m_mapCombo = new QComboBox(this);
    m_mapCombo->setObjectName(QStringLiteral("colorMapCombo"));
    m_mapCombo->setAccessibleName(QStringLiteral("Colour map"));
    m_mapCombo->setToolTip(QStringLiteral("Colour map"));
    for (ColorMap map : kColorMaps)
        m_mapCombo->addItem(colorMapName(map), static_cast<int>(map));

    m_logButton = new QToolButton(this);
    m_logButton->setObjectName(QStringLiteral("logScaleButton"));
    m_logButton->setText(QStringLiteral("Log"));
    m_logButton->setCheckable(true);
    m_logButton->setAccessibleName(QStringLiteral("Logarithmic intensity"));
    m_logButton->setToolTip(QStringLiteral("Colour by the logarithm of the intensity"));

    m_maskButton = new QToolButton(this);
    m_maskButton->setObjectName(QStringLiteral("maskOverlayButton"));
    m_maskButton->setText(QStringLiteral("Mask"));
    m_maskButton->setCheckable(true);
    m_maskButton->setChecked(true);
    // Stays disabled until setMaskOverlay has a mask to show. The tick is kept meanwhile and
    // decides whether that mask appears at once.
    m_maskButton->setEnabled(false);
    m_maskButton->setAccessibleName(QStringLiteral("Show mask"));
    m_maskButton->setToolTip(QStringLiteral("Show the job's mask over the image"));

    m_resetButton = new QToolButton(this);
    m_resetButton->setObjectName(QStringLiteral("resetViewButton"));
    m_resetButton->setText(QStringLiteral("Reset view"));
    m_resetButton->setToolTip(QStringLiteral("Show the whole image (double-click or Home in the image)"));

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(4, 2, 4, 2);
    controls->addWidget(m_readout, 1);
    controls->addWidget(m_levels);
    controls->addWidget(m_logButton);
    controls->addWidget(m_maskButton);
    controls->addWidget(m_mapCombo);
    controls->addWidget(m_resetButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addLayout(controls);

    connect(m_levels, &LevelsFields::autoToggled, this, &ImageView::onAutoToggled);
    // levelsChanged comes from setLevels, and only when the numbers differ; levelsEditedByUser
    // follows even if the same levels were typed again.
    connect(m_levels, &LevelsFields::levelsTyped, this, [this](Levels typed) {
        setLevels(typed);
        emit levelsEditedByUser();
    });
    connect(m_mapCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setColorMap(static_cast<ColorMap>(m_mapCombo->itemData(index).toInt())); });
    connect(m_resetButton, &QToolButton::clicked, this, &ImageView::resetView);
    connect(m_logButton, &QToolButton::toggled, this, &ImageView::setLogScale);
    connect(m_maskButton, &QToolButton::toggled, this, [this](bool on) {
        if (m_maskItem)
            m_maskItem->setVisible(on);
    });
}

void ImageView::buildMenu()
{
    m_menu = new QMenu(this);
    QAction *reset = m_menu->addAction(QStringLiteral("Reset view"), this, &ImageView::resetView);
    reset->setObjectName(QStringLiteral("resetViewAction"));
    m_autoAction = m_menu->addAction(QStringLiteral("Auto levels"));
    m_autoAction->setObjectName(QStringLiteral("autoLevelsAction"));
    m_autoAction->setCheckable(true);
    // Ticked before the connection below exists, so this initial tick is not passed on to
    // m_levels.
    m_autoAction->setChecked(true);
    connect(m_autoAction, &QAction::toggled, m_levels, &LevelsFields::setAutoEnabled);

    QMenu *maps = m_menu->addMenu(QStringLiteral("Colour map"));
    m_mapActions = new QActionGroup(this);
    for (ColorMap map : kColorMaps) {
        QAction *action = maps->addAction(colorMapName(map));
        action->setCheckable(true);
        action->setChecked(map == colorMap());
        action->setData(static_cast<int>(map));
        m_mapActions->addAction(action);
    }
    // QActionGroup::triggered reports a user's choice but not setChecked, so setColorMap can
    // update the ticks without being called again.
    connect(m_mapActions, &QActionGroup::triggered, this,
            [this](QAction *action) { setColorMap(static_cast<ColorMap>(action->data().toInt())); });

    m_menu->addSeparator();
    QAction *exportAction = m_menu->addAction(QStringLiteral("Export view as PNG..."), this, &ImageView::exportView);
    exportAction->setObjectName(QStringLiteral("exportViewAction"));
}

bool ImageView::setImage(const NdArray &image)
{
    if (image.ndim() != 2 || image.isEmpty()) {
        clear();
        return false;
    }
    // Without automatic levels the new image takes over those of the previous one, which the item
    // keeps even through clear().
    Levels levels = m_item->levels();
    if (autoLevelsEnabled()) {
        const auto [black, white] = autoLevels(image);
        levels = {black, white};
    }
    // Has to be compared before m_item->setImage, which stores the new levels and would make the
    // two equal.
    const bool changed = levels != m_item->levels();
    // The item also refuses an image that is too large or cannot be allocated. It has then emptied
    // itself, and clear() removes the readout as well.
    if (!m_item->setImage(image, levels)) {
        clear();
        return false;
    }
    showLevels();
    if (changed)
        emit levelsChanged(levels.black, levels.white);
    if (m_follow)
        fitImage();
    return true;
}

// Levels, colour map, log scale and mask overlay stay as they are. The readout is emptied because
// it would otherwise show a pixel of the removed image until the cursor moves.
void ImageView::clear()
{
    m_item->clear();
    m_readout->clear();
}

bool ImageView::hasImage() const
{
    return m_item->hasImage();
}

const NdArray &ImageView::image() const
{
    return m_item->image();
}

Levels ImageView::levels() const
{
    return m_item->levels();
}

// The fields are rewritten even when nothing changed, while levelsChanged is emitted only for a
// real difference, so two views that pass their levels to each other settle after one round.
void ImageView::setLevels(Levels levels)
{
    const bool changed = levels != m_item->levels();
    m_item->setLevels(levels);
    showLevels();
    if (changed)
        emit levelsChanged(levels.black, levels.white);
}

void ImageView::showLevels()
{
    m_levels->showLevels(m_item->levels());
}

bool ImageView::autoLevelsEnabled() const
{
    return m_levels->autoEnabled();
}

void ImageView::setAutoLevelsEnabled(bool on)
{
    m_levels->setAutoEnabled(on);
}

void ImageView::onAutoToggled(bool on)
{
    {
        // The tick may come from the fields rather than the menu; unblocked, the action would send
        // it back to m_levels.
        const QSignalBlocker blocker(m_autoAction);
        m_autoAction->setChecked(on);
    }
    // Switching on applies to the image already shown, not just to the next one; switching off
    // leaves the current levels in place.
    if (on && hasImage()) {
        const auto [black, white] = autoLevels(image());
        setLevels({black, white});
    }
}

ColorMap ImageView::colorMap() const
{
    return m_item->colorMap();
}

void ImageView::setColorMap(ColorMap map)
{
    m_item->setColorMap(map);
    const int index = m_mapCombo->findData(static_cast<int>(map));
    {
        // A changed index would otherwise call setColorMap again from inside itself.
        const QSignalBlocker blocker(m_mapCombo);
        m_mapCombo->setCurrentIndex(index);
    }
    const QList<QAction *> actions = m_mapActions->actions();
    for (QAction *action : actions)
        action->setChecked(action->data().toInt() == static_cast<int>(map));
}

bool ImageView::logScale() const
{
    return m_item->logScale();
}

void ImageView::setLogScale(bool on)
{
    // If this changes the button, its toggled signal runs setLogScale once more. That nested call
    // finds the button already set and updates the item, so the line below then does nothing.
    m_logButton->setChecked(on);
    m_item->setLogScale(on);
}

void ImageView::setMaskOverlay(const NdArray &mask)
{
    // Deleting a graphics item also takes it out of its scene. The pointer is reset at once
    // because the early returns below leave the view without a mask, and the button's handler and
    // maskOverlayShown test it.
    delete m_maskItem;
    m_maskItem = nullptr;
    m_maskButton->setEnabled(false);
    if (mask.ndim() != 2 || mask.isEmpty())
        return;
    const int rows = int(mask.dim(0)), cols = int(mask.dim(1));
    QImage overlay(cols, rows, QImage::Format_ARGB32_Premultiplied);
    if (overlay.isNull())
        return; // too large to draw: the image stays without its mask
    // Image line i is array row i, so with 5 columns element (2, 3) is value 13. Nonzero means
    // masked. The colour is premultiplied: 110 red at alpha 110 is pure red at about 43 % opacity,
    // and 0 is fully transparent.
    for (int i = 0; i < rows; ++i) {
        auto *line = reinterpret_cast<QRgb *>(overlay.scanLine(i));
        for (int j = 0; j < cols; ++j)
            line[j] =
                mask.valueAt(std::size_t(i) * std::size_t(cols) + std::size_t(j)) != 0 ? qRgba(110, 0, 0, 110) : 0;
    }
    m_maskItem = new QGraphicsPixmapItem(QPixmap::fromImage(overlay));
    // The same orientation as the image: the first array axis along the horizontal.
    m_maskItem->setTransform(QTransform(0, 1, 1, 0, 0, 0));
    m_maskItem->setZValue(-0.5); // over the image, under whatever the users of the view add
    m_maskItem->setAcceptedMouseButtons(Qt::NoButton);
    m_maskItem->setVisible(m_maskButton->isChecked());
    m_scene->addItem(m_maskItem);
    m_maskButton->setEnabled(true);
}

bool ImageView::maskOverlayShown() const
{
    return m_maskItem && m_maskItem->isVisible();
}

void ImageView::setReadoutExtra(std::function<QString(std::size_t row, std::size_t col)> extra)
{
    m_readoutExtra = std::move(extra);
}

QRectF ImageView::viewRange() const
{
    return m_view->viewRange();
}

void ImageView::setViewRange(const QRectF &range)
{
    // Otherwise the next setImage would replace the requested range with the whole image.
    m_follow = false;
    m_view->setViewRange(range);
}

void ImageView::resetView()
{
    m_follow = true;
    fitImage();
}

// Leaves m_follow alone, so setImage can use it too. Without an image it fits whatever else is in
// the scene, and with an empty scene the range stays unchanged.
void ImageView::fitImage()
{
    QRectF rect = m_item->boundingRect();
    if (rect.isEmpty())
        rect = m_scene->itemsBoundingRect();
    if (!rect.isEmpty())
        m_view->setViewRange(rect);
}

void ImageView::updateReadout(const QPointF &scenePos)
{
    // Pixel (i, j) covers i to i + 1 and j to j + 1, so the cursor at (12.7, 3.2) reads x = 12, y
    // = 3. Rounding down also turns -0.3 into -1 rather than pixel 0.
    const double x = std::floor(scenePos.x()), y = std::floor(scenePos.y());
    QString text = QStringLiteral("x = %1, y = %2").arg(formatValue(x), formatValue(y));
    // Outside the image there is no value and just the position is shown. Inside, x and y cannot
    // be negative, which the conversion to row and column for m_readoutExtra relies on.
    if (const auto value = m_item->valueAt(m_item->mapFromScene(scenePos))) {
        text += QStringLiteral(", value = %1").arg(formatValue(*value));
        const QString extra = m_readoutExtra ? m_readoutExtra(std::size_t(x), std::size_t(y)) : QString();
        if (!extra.isEmpty())
            text += QStringLiteral(", ") + extra;
    }
    m_readout->setText(text);
}

void ImageView::contextMenuEvent(QContextMenuEvent *event)
{
    m_menu->exec(event->globalPos());
    event->accept();
}

bool ImageView::exportView()
{
    if (m_exportFolder.isEmpty())
        m_exportFolder = QDir::homePath();
    QString path =
        prompts::saveFile(this, QStringLiteral("Export view"), m_exportFolder, QStringLiteral("PNG images (*.png)"));
    if (path.isEmpty())
        return false;
    // A name such as "view" becomes "view.png", while one with a suffix is kept as typed; the data
    // is PNG either way, since save() is given the format.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    m_exportFolder = QFileInfo(path).absolutePath();
    // Grabs the viewport as it appears on screen, with its zoom, mask and added shapes, so the
    // file has the size of the widget and not of the array.
    if (!m_view->viewport()->grab().save(path, "PNG")) {
        prompts::message(this, prompts::Icon::Critical, QStringLiteral("Export error"),
                         QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

} // namespace ombrix::kit
