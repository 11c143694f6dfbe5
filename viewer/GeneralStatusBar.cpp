/*
 * Fills the three permanent labels of the status bar from dataset announcements and crosshair
 * values. SetDataInfo writes the size and spacing texts and empties every label on a close.
 * SetPtValues writes the value text, and the getters read the labels back. zFactor is kept from
 * each announcement: it divides the z size and multiplies the z spacing.
 */
#include "viewer/GeneralStatusBar.h"

#include <QLabel>

namespace
{

QString spacingNumber(double value)
{
    // Shows four significant digits, so 0.48828125 appears as 0.4883.
    return QString::asprintf("%.4g", value);
}

} // namespace

GeneralStatusBar::GeneralStatusBar(bool compactForm, QWidget* parent)
    : QStatusBar(parent), compact(compactForm)
{
    sizeLabel = new QLabel(this);
    spacingLabel = new QLabel(this);
    valueLabel = new QLabel(this);
    for (QLabel* label : {sizeLabel, spacingLabel, valueLabel})
    {
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        // Each label gets stretch 1, so the three fields share the width equally.
        addPermanentWidget(label, 1);
    }
}

void GeneralStatusBar::SetDataInfo(char kind, bool opened, const DataInfo& info)
{
    if (kind != 0)
        return;
    if (!opened)
    {
        sizeLabel->clear();
        spacingLabel->clear();
        valueLabel->clear();
        return;
    }
    uint64_t size[4];
    double spacing[4];
    for (int a = 0; a < 4; ++a)
    {
        const bool imageAxis = showImageSize && info.imageSize[a] > 0;
        size[a] = showImageSize ? info.imageSize[a] : info.displaySize[a];
        // With showImageSize the spacing is the image's own: the display extent divided by the
        // image voxel count. For example, 256 display voxels of 1.0 over 512 image voxels give
        // 0.5.
        spacing[a] = imageAxis ? double(info.displaySize[a]) * info.displaySpacing[a] /
                                     double(info.imageSize[a])
                               : info.displaySpacing[a];
    }
    // A factor below 1 would divide by zero; it means one slice per slice.
    zFactor = info.zFactor >= 1 ? info.zFactor : 1;
    const bool timeAxis = info.displaySize[3] > 1;

    QString sizeText = compact ? QString() : QStringLiteral("image size: ");
    sizeText += QString::number(size[0]) + "x" + QString::number(size[1]) + "x" +
                QString::number(size[2] / uint64_t(zFactor));
    if (timeAxis)
        sizeText += "x" + QString::number(size[3]);
    sizeLabel->setText(sizeText);

    QString spacingText = compact ? QString() : QStringLiteral("voxel size: ");
    spacingText += spacingNumber(spacing[0]) + "x" + spacingNumber(spacing[1]) + "x" +
                   spacingNumber(spacing[2] * zFactor);
    if (timeAxis)
        spacingText += "x" + spacingNumber(spacing[3]);
    spacingLabel->setText(spacingText);
}

void GeneralStatusBar::SetPtValues(const unsigned short& intensity, const unsigned char& label)
{
    if (compact)
        valueLabel->setText(QString::number(intensity));
    else
        valueLabel->setText(QStringLiteral("intensity=") + QString::number(intensity) +
                            QStringLiteral(", label=") + QString::number(label));
}

QString GeneralStatusBar::SizeText() const
{
    return sizeLabel->text();
}

QString GeneralStatusBar::SpacingText() const
{
    return spacingLabel->text();
}

QString GeneralStatusBar::ValueText() const
{
    return valueLabel->text();
}
