// The surface freezing panel: boxes shown for the input, the limit message,
// the flags after All, None and Apply.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/guisupport/ModalBoxAnswerer.h"
#include "workflow/SurfaceSelection.h"

namespace
{

// Finds a push button of the panel by its caption, and gives null when no child has that text.
QPushButton* Button(SurfaceSelection& panel, const QString& text)
{
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Records the flags from the last SigSurfacesToFreeze and how many times the signal was sent.
struct Sent
{
    explicit Sent(SurfaceSelection& panel)
    {
        panel.SigSurfacesToFreeze.connect([this](const std::vector<char>& f) {
            flags = f;
            ++count;
        });
    }
    std::vector<char> flags;
    int count = 0;
};

} // namespace

TEST(SurfaceSelection, BoxesInRowsOfFourShownForTheInput)
{
    SurfaceSelection panel(12);
    panel.show();
    EXPECT_EQ(panel.frameStyle(), QFrame::StyledPanel | QFrame::Sunken);
    ASSERT_EQ(panel.CheckBoxes().size(), 12u);
    QStringList labels;
    for (QLabel* l : panel.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_EQ(labels, QStringList({"Surfaces to freeze"}));
    for (int i = 0; i < 12; ++i)
    {
        QCheckBox* box = panel.CheckBoxes()[size_t(i)];
        EXPECT_EQ(box->text(), QString::number(i + 1));
        // Item 1 of the box's parent layout is taken to be the grid of boxes. For example, i = 5
        // is box "6", in row 1, column 1.
        auto* grid = qobject_cast<QGridLayout*>(box->parentWidget()->layout()->itemAt(1)->layout());
        ASSERT_NE(grid, nullptr);
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(box), &row, &column, &rows, &columns);
        EXPECT_EQ(row, i / 4);
        EXPECT_EQ(column, i % 4);
    }

    // Only the flag value 1 ticks a box: boxes 0 and 3 are ticked, while the 2 and the 0s are not.
    panel.SetInput({1, 0, 2, 1, 0});
    EXPECT_EQ(panel.InputCount(), 5);
    for (int i = 0; i < 12; ++i)
    {
        QCheckBox* box = panel.CheckBoxes()[size_t(i)];
        // Boxes past the end of the input are hidden, not removed.
        EXPECT_EQ(box->isHidden(), i >= 5) << i;
        if (i < 5)
        {
            EXPECT_EQ(box->isChecked(), i == 0 || i == 3) << i;
        }
    }
    // A longer input later shows the boxes again.
    panel.SetInput(std::vector<char>(12, 0));
    EXPECT_FALSE(panel.CheckBoxes()[11]->isHidden());
}

TEST(SurfaceSelection, InputBeyondTheBoxesIsCutWithAMessage)
{
    SurfaceSelection panel(12);
    ModalBoxAnswerer boxes;
    boxes.expect("Number of surfaces exceed limit, some will be lost.", QMessageBox::Ok);
    // Fifteen flags for twelve boxes: the message is shown and the last three flags are dropped.
    std::vector<char> flags(15, 1);
    panel.SetInput(flags);
    EXPECT_TRUE(boxes.allAnswered());
    EXPECT_EQ(panel.InputCount(), 12);
    EXPECT_EQ(panel.FreezeFlags(), std::vector<char>(12, 1));
}

TEST(SurfaceSelection, ApplyTakesTheTicksAllAndNoneSendNothing)
{
    SurfaceSelection panel(12);
    panel.show();
    Sent sent(panel);
    panel.SetInput({2, 2, 1, 0, 1});
    // Box 1 (flag 2) ticked, box 2 (flag 1) unticked, box 3 (flag 0) ticked.
    panel.CheckBoxes()[1]->setChecked(true);
    panel.CheckBoxes()[2]->setChecked(false);
    panel.CheckBoxes()[3]->setChecked(true);
    QTest::mouseClick(Button(panel, "Apply"), Qt::LeftButton);
    EXPECT_EQ(sent.count, 1);
    // Box 0 was left alone and keeps its flag 2. Box 4 stays ticked and keeps 1. The boxes the
    // test changed give 1 when ticked and 0 when not.
    EXPECT_EQ(sent.flags, std::vector<char>({2, 1, 0, 1, 1}));

    QTest::mouseClick(Button(panel, "All"), Qt::LeftButton);
    // All changes the flags at once, without Apply, and only for the five boxes in the input.
    EXPECT_EQ(panel.FreezeFlags(), std::vector<char>(5, 1));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(panel.CheckBoxes()[size_t(i)]->isChecked());
    EXPECT_FALSE(panel.CheckBoxes()[7]->isChecked()); // beyond the input
    QTest::mouseClick(Button(panel, "None"), Qt::LeftButton);
    EXPECT_EQ(panel.FreezeFlags(), std::vector<char>(5, 0));
    // Still 1: All and None send nothing, and only Apply sends the signal.
    EXPECT_EQ(sent.count, 1);
    QTest::mouseClick(Button(panel, "Apply"), Qt::LeftButton);
    EXPECT_EQ(sent.flags, std::vector<char>(5, 0));
}
