/*
 * Answers modal dialogs during a test. Each answerer polls every 5 ms for the active modal widget
 * and matches it against the front of its queue of expectations: message boxes by text and button,
 * other dialogs by handler. A shared count of live answerers makes the 10 ms catch-all timer from
 * CatchUnexpected stand aside while any answerer exists. With none alive, a modal widget fails the
 * test and is closed. Expectations still queued when the answerer is destroyed fail too.
 */
#include "tests/guisupport/ModalBoxAnswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>

int& ModalBoxAnswerer::live()
{
    // A function-local static, so every answerer and the catch-all timer share one count.
    static int count = 0;
    return count;
}

void ModalBoxAnswerer::CatchUnexpected()
{
    // Parented to qApp and never stopped, so it runs until the application ends.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        // While any answerer lives, that answerer's poll deals with the dialog.
        if (!modal || live() > 0)
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        ADD_FAILURE() << "modal dialog that no answerer expects: "
                      << (box ? box->text() : modal->windowTitle()).toStdString();
        // Closing the dialog ends the dialog's event loop, so the test goes on instead of hanging.
        if (box && box->escapeButton())
            box->escapeButton()->click();
        else if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start();
}

ModalBoxAnswerer::ModalBoxAnswerer()
{
    ++live();
    // Fires from inside the dialog's own event loop, while the call that opened it is still
    // blocked.
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

ModalBoxAnswerer::~ModalBoxAnswerer()
{
    --live();
    for (const Expected& e : m_expected)
        ADD_FAILURE() << "expected modal dialog never appeared: "
                      << (e.isBox ? e.text.toStdString() : std::string("(dialog)"));
}

void ModalBoxAnswerer::expect(const QString& text, QMessageBox::StandardButton answer)
{
    Expected e;
    e.text = text;
    e.answer = answer;
    m_expected.push_back(e);
}

void ModalBoxAnswerer::expect(const QString& title, const QString& text,
                              QMessageBox::StandardButton answer)
{
    Expected e;
    e.checkTitle = true;
    e.title = title;
    e.text = text;
    e.answer = answer;
    m_expected.push_back(e);
}

void ModalBoxAnswerer::expectEscape(const QString& text)
{
    Expected e;
    e.text = text;
    e.escape = true;
    m_expected.push_back(e);
}

void ModalBoxAnswerer::expectDialog(DialogHandler handler)
{
    Expected e;
    e.isBox = false;
    e.handler = std::move(handler);
    m_expected.push_back(e);
}

void ModalBoxAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Without this check, a dialog still open on the next tick would be answered twice. QPointer
    // turns null once the dialog is destroyed.
    if (!modal || modal == m_handling)
        return;
    m_handling = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        answerBox(box);
    } else if (!m_expected.empty() && !m_expected.front().isBox) {
        // Copied and popped before the call, so a handler that runs events cannot reuse this
        // entry.
        DialogHandler handler = m_expected.front().handler;
        m_expected.pop_front();
        handler(modal);
    } else {
        ADD_FAILURE() << "unexpected modal dialog: "
                      << modal->metaObject()->className() << " "
                      << modal->windowTitle().toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

void ModalBoxAnswerer::answerBox(QMessageBox* box)
{
    // Recorded before matching, so seen() lists unexpected boxes too.
    m_seen << box->text();
    // The front entry stays queued when it expects a non-box dialog.
    if (m_expected.empty() || !m_expected.front().isBox) {
        ADD_FAILURE() << "unexpected message box: \"" << box->text().toStdString() << "\"";
    } else {
        Expected e = m_expected.front();
        m_expected.pop_front();
        EXPECT_EQ(box->text().toStdString(), e.text.toStdString()) << "message box text";
        if (e.checkTitle) {
            EXPECT_EQ(box->windowTitle().toStdString(), e.title.toStdString())
                << "message box title";
        }
        if (e.escape) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
            return;
        }
        QAbstractButton* button = box->button(e.answer);
        if (button) {
            button->click();
            return;
        }
        ADD_FAILURE() << "message box \"" << box->text().toStdString()
                      << "\" has no button " << int(e.answer);
    }
    // Reached when a box was unexpected or lacks the requested button.
    if (QAbstractButton* escape = box->escapeButton())
        escape->click();
    else
        box->reject();
}
