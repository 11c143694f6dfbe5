#ifndef TESTS_VIEWER_WORKFLOWFIXTURE_H
#define TESTS_VIEWER_WORKFLOWFIXTURE_H

// Helpers of the workflow tests of a study: the default configuration in a
// folder of its own, and the panel's steps with their boxes answered.

#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include "tests/guisupport/ModalBoxAnswerer.h"
#include "tests/support/TempDir.h"
#include "workflow/SegControl.h"

namespace workflowtest {

// The build root's copy of the default configuration (test binaries live
// two folders below it).
inline QString DefaultConfigurationFolder()
{
    return QCoreApplication::applicationDirPath() + "/../..";
}

// Copies the default configuration into dir and lists it in the panel.
inline void UseDefaultConfiguration(SegControl* panel, const testsupport::TempDir& dir)
{
    QFile::copy(DefaultConfigurationFolder() + "/Configuration-Default.json",
                QString::fromStdString(dir.Path("Configuration-Default.json")));
    panel->SetConfigFolder(QString::fromStdString(dir.Folder()));
}

const QString kStartEditing = "Click OK to start editing.";
const QString kDoneEditing = "Are you done with the editing?";

// Next (or Finish) in panel; leaving an editing step is answered Yes, and an
// editing step entered is started with OK.
inline void Next(SegControl* panel, bool leavingEditStep, bool enteringEditStep)
{
    ModalBoxAnswerer boxes;
    if (leavingEditStep)
        boxes.expect("?", kDoneEditing, QMessageBox::Yes);
    if (enteringEditStep)
        boxes.expect(kStartEditing, QMessageBox::Ok);
    panel->nextButton->click();
}

} // namespace workflowtest

#endif
