#ifndef TESTS_GUISUPPORT_MODALBOXANSWERER_H
#define TESTS_GUISUPPORT_MODALBOXANSWERER_H

// ModalBoxAnswerer: answers the modal dialogs a test expects, in order, and
// fails the test on any dialog it did not expect. Create it before the call
// that opens the dialogs; it polls for the active modal widget every few
// milliseconds while that call runs the dialog's event loop.
//   ModalBoxAnswerer boxes;
//   boxes.expect("Are you done with the editing?", QMessageBox::Yes);
//   panel.next();                       // the box is answered Yes
//   EXPECT_TRUE(boxes.allAnswered());
// An unexpected box is recorded as a test failure and closed with its escape
// button (or rejected), so the test never hangs. Expectations left unanswered
// when the answerer is destroyed are failures too.

#include <deque>
#include <functional>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class ModalBoxAnswerer : public QObject
{
public:
    // Handles a modal dialog that is not a message box (a file dialog, say).
    using DialogHandler = std::function<void(QWidget* dialog)>;

    ModalBoxAnswerer();
    ~ModalBoxAnswerer() override;
    ModalBoxAnswerer(const ModalBoxAnswerer&) = delete;
    ModalBoxAnswerer& operator=(const ModalBoxAnswerer&) = delete;

    // The next box must show exactly this text; it is answered with answer.
    void expect(const QString& text, QMessageBox::StandardButton answer);
    // As expect, and the box's window title must be title too.
    void expect(const QString& title, const QString& text,
                QMessageBox::StandardButton answer);
    // As expect, and the box is closed with the Escape key.
    void expectEscape(const QString& text);
    // The next modal dialog is not a message box; handler answers it.
    void expectDialog(DialogHandler handler);

    bool allAnswered() const { return m_expected.empty(); }

    // From now on, a modal dialog shown while no answerer lives fails the
    // test that shows it and is closed (the tests' main calls it once).
    static void CatchUnexpected();
    // The texts of every message box seen so far, in order.
    const QStringList& seen() const { return m_seen; }

private:
    struct Expected
    {
        bool isBox = true;
        bool checkTitle = false;
        QString title;
        QString text;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        bool escape = false;
        DialogHandler handler;
    };

    void poll();
    void answerBox(QMessageBox* box);
    // The answerers alive now.
    static int& live();

    std::deque<Expected> m_expected;
    QStringList m_seen;
    QTimer m_timer;
    // Guarded: a later dialog may be built at the address of a destroyed one.
    QPointer<QWidget> m_handling;
};

#endif
