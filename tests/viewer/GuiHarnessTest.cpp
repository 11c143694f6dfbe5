// The harness of the widget tests: a modal box that no answerer expects
// fails the test that shows it and is closed, so no test waits on it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QMessageBox>

#include "tests/guisupport/ModalBoxAnswerer.h"

namespace {

void showStrayBox()
{
    QMessageBox box(QMessageBox::Warning, "Lamivex", "stray box", QMessageBox::Ok);
    box.exec();
}

TEST(GuiHarness, aBoxThatNoAnswererExpectsFailsTheTestAndIsClosed)
{
    EXPECT_NONFATAL_FAILURE(showStrayBox(), "modal dialog that no answerer expects: stray box");
    // An answerer that expects it answers it.
    ModalBoxAnswerer boxes;
    boxes.expect("stray box", QMessageBox::Ok);
    showStrayBox();
    EXPECT_TRUE(boxes.allAnswered());
}

} // namespace
