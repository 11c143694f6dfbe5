/*
 * Builds a panel of numbered check boxes, one per possible surface, and keeps a freeze flag for
 * each surface given to SetInput. All and None change boxes and flags together; apply merges the
 * ticks into the flags and emits the whole vector.
 */
#include "workflow/SurfaceSelection.h"

#include <algorithm>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

SurfaceSelection::SurfaceSelection(int count, QWidget* parent)
    : QFrame(parent), maxSurfaces(std::max(count, 0))
{
    auto* boxGrid = new QGridLayout();
    checkBoxes.reserve(size_t(maxSurfaces));
    // Box i goes to row i/4, column i%4, labelled i+1; e.g. i = 5 is "6" at row 1, column 1. A
    // negative count gives no boxes.
    for (int i = 0; i < maxSurfaces; ++i)
    {
        auto* box = new QCheckBox(QString::number(i + 1));
        boxGrid->addWidget(box, i / 4, i % 4);
        checkBoxes.push_back(box);
    }

    auto* all = new QPushButton(QStringLiteral("All"));
    auto* none = new QPushButton(QStringLiteral("None"));
    auto* applyButton = new QPushButton(QStringLiteral("Apply"));
    auto* buttonGrid = new QGridLayout();
    buttonGrid->addWidget(all, 0, 0);
    buttonGrid->addWidget(none, 1, 0);
    buttonGrid->addWidget(applyButton, 0, 2);
    buttonGrid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Surfaces to freeze")));
    layout->addLayout(boxGrid);
    layout->addLayout(buttonGrid);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    connect(all, &QPushButton::clicked, this, &SurfaceSelection::selectAll);
    connect(none, &QPushButton::clicked, this, &SurfaceSelection::selectNone);
    connect(applyButton, &QPushButton::clicked, this, &SurfaceSelection::apply);
}

SurfaceSelection::~SurfaceSelection() = default;

void SurfaceSelection::SetInput(const std::vector<char>& flags)
{
    // Counted in 64 bits: a list longer than the boxes is cut to them.
    if (flags.size() > size_t(maxSurfaces))
    {
        QMessageBox box(QMessageBox::Critical, QString(),
                        QStringLiteral("Number of surfaces exceed limit, some will be lost."));
        box.exec();
        inputCount = maxSurfaces;
    }
    else
        inputCount = int(flags.size());
    // Only the first inputCount flags are kept; e.g. 12 flags with 10 boxes keep flags 0 to 9.
    freezeFlags.assign(flags.begin(), flags.begin() + inputCount);
    for (int i = 0; i < maxSurfaces; ++i)
    {
        QCheckBox* box = checkBoxes[size_t(i)];
        // Boxes past the input are hidden and keep their old tick; a flag other than 1 leaves its
        // box unticked.
        box->setVisible(i < inputCount);
        if (i < inputCount)
            box->setChecked(freezeFlags[size_t(i)] == 1);
    }
}

void SurfaceSelection::apply()
{
    for (int i = 0; i < inputCount; ++i)
    {
        const bool ticked = checkBoxes[size_t(i)]->isChecked();
        char& flag = freezeFlags[size_t(i)];
        // A flag is rewritten only if its box is ticked or it was 1: a 2 with an empty box stays
        // 2, a ticked one becomes 1.
        if (ticked || flag == 1)
            flag = ticked ? 1 : 0;
    }
    SigSurfacesToFreeze(freezeFlags);
}

void SurfaceSelection::selectAll()
{
    for (int i = 0; i < inputCount; ++i)
    {
        freezeFlags[size_t(i)] = 1;
        checkBoxes[size_t(i)]->setChecked(true);
    }
}

void SurfaceSelection::selectNone()
{
    for (int i = 0; i < inputCount; ++i)
    {
        // Writes the flags at once, so any value, including one other than 0 or 1, becomes 0 even
        // without Apply.
        freezeFlags[size_t(i)] = 0;
        checkBoxes[size_t(i)]->setChecked(false);
    }
}
