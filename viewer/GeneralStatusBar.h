#ifndef VIEWER_GENERALSTATUSBAR_H
#define VIEWER_GENERALSTATUSBAR_H

// GeneralStatusBar: the status bar of a study. Three equal fields show the
// size of the open image ("512x496x128"), its voxel size ("%.4g" per axis)
// and the grey value under the crosshair; the full (non-compact) form puts
// "image size: ", "voxel size: " in front and adds the label value.
// Only image announcements (kind 0) change the size fields; a close or a
// failed open empties all three.

#include <QStatusBar>

#include "studydata/DataInfo.h"

class QLabel;

class GeneralStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit GeneralStatusBar(bool compact, QWidget* parent = nullptr);

    // Slot of DataModule::SigSetDataInfo.
    void SetDataInfo(char kind, bool opened, const DataInfo& info);
    // Slot of ControlModule::SigSetPtValues.
    void SetPtValues(const unsigned short& intensity, const unsigned char& label);

    QString SizeText() const;
    QString SpacingText() const;
    QString ValueText() const;

private:
    bool showImageSize = true;
    bool compact = false;
    QLabel* sizeLabel = nullptr;
    QLabel* spacingLabel = nullptr;
    QLabel* valueLabel = nullptr;
    int zFactor = 1;
};

#endif
