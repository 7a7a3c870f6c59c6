// Helpers for driving the windows in tests: a configuration folder of the test's own, and
// answers to the modal dialogs that the commands open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace orxtest {

// A temporary folder that is also the configuration folder, so RIDORU.INI starts absent.
class tconfigfolder {
  public:
    tconfigfolder() {
        qputenv("XDG_CONFIG_HOME", QByteArray(dir.filePath(QStringLiteral("config")).toUtf8()));
    }
    QString path(const QString& name = QString()) const {
        return name.isEmpty() ? dir.path() : dir.filePath(name);
    }

    QTemporaryDir dir;
};

// How long a modal dialog may stay open while a test waits for it to be answered. A loaded
// machine answers in milliseconds; a dialog still open after this is one nobody will close.
inline constexpr int dialogdeadline = 20000;

// Fails the test and closes a dialog that will not be answered, so that the test ends
// instead of waiting for ever in the command that opened it.
inline void closeunanswered(QWidget* w, const char* why) {
    QString text = QStringLiteral("%1 \"%2\" %3")
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle(),
                            QString::fromLatin1(why));
    if (auto* box = qobject_cast<QMessageBox*>(w)) text += QStringLiteral(": ") + box->text();
    QTest::qFail(qPrintable(text), __FILE__, __LINE__);
    if (auto* d = qobject_cast<QDialog*>(w))
        d->done(QDialog::Rejected);
    else
        w->close();
}

// Tells how long the modal dialog on top has been there, as seen on each call.
class tmodaltime {
  public:
    // The dialog on top, or null when there is none.
    QWidget* top() {
        QWidget* w = QApplication::activeModalWidget();
        if (w != watched) {
            watched = w;
            since.start();
        }
        return w;
    }
    bool overdue() const { return watched && since.elapsed() > dialogdeadline; }

  private:
    QPointer<QWidget> watched;
    QElapsedTimer since;
};

// Closes, and fails the test for, any modal dialog left open past the deadline: one that a
// test did not expect, and so has no answer for, would otherwise wait for ever.
class tdialogwatch {
  public:
    tdialogwatch() : timer(new QTimer) {
        QObject::connect(timer.get(), &QTimer::timeout, [this] {
            if (QWidget* w = modal.top(); w && modal.overdue())
                closeunanswered(w, "never answered");
        });
        timer->start(50);
    }
    tdialogwatch(const tdialogwatch&) = delete;
    tdialogwatch& operator=(const tdialogwatch&) = delete;

  private:
    std::unique_ptr<QTimer> timer;
    tmodaltime modal;
};

// Answers the next modal dialog of type T with act (every one of them when told so). Waits
// for it on a timer, since the command that opens it does not return until it is closed.
// An answer is given again on every tick until its dialog has closed: a dialog may still
// be settling (shown, activated, given its focus) when the first answer comes, and an answer
// lost then must not leave the command waiting for ever. A failure inside act, and any modal
// dialog that stays open past the deadline, fails the test and closes the dialog.
template <class T> class tanswer {
  public:
    enum { once, every };
    explicit tanswer(std::function<void(T*)> a, int how = once)
        : act(std::move(a)), timer(new QTimer), many(how == every) {
        QObject::connect(timer.get(), &QTimer::timeout, [this] { tick(); });
        timer->start(5);
    }
    tanswer(const tanswer&) = delete;
    tanswer& operator=(const tanswer&) = delete;

    std::function<void(T*)> act;
    std::unique_ptr<QTimer> timer;
    int answered = 0; // dialogs answered, each counted once however often it was answered

  private:
    void tick() {
        QWidget* top = modal.top();
        if (!top) return;
        if (modal.overdue()) {
            closeunanswered(top, "still open after the deadline");
            return;
        }
        if (busy) return; // act itself waits in a dialog that it opened
        auto* w = qobject_cast<T*>(top);
        if (!w || !w->isVisible()) return;
        if (w != current) {
            if (!many && answered > 0) return;
            current = w;
            ++answered;
        }
        {
            const QScopedValueRollback<bool> inact(busy, true);
            act(w);
        }
        if (QTest::currentTestFailed() && current && current->isVisible())
            closeunanswered(current, "left open by a failed answer");
    }

    const bool many;
    bool busy = false;
    QPointer<T> current;
    tmodaltime modal;
};

// Chooses name in a non-native file dialog as typing it would: into the name field.
// selectFile() drops a name while that field has the focus, which it gets when the dialog
// is activated, at a moment that depends on the machine's load; the field is given the focus
// first, so that every run answers the dialog in that state. A name the dialog refuses
// leaves it open, and the answer is given again.
inline void choosefile(QFileDialog* d, const QString& name) {
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY2(edit, "the file dialog has no name field");
    QApplication::setActiveWindow(d);
    edit->setFocus(Qt::OtherFocusReason);
    edit->setText(name);
    static_cast<QDialog*>(d)->accept();
}

inline void press(QMessageBox* box, QMessageBox::StandardButton b) {
    QAbstractButton* button = box->button(b);
    QVERIFY2(button, qPrintable(QStringLiteral("no such button on \"%1\"").arg(box->text())));
    button->click();
}

} // namespace orxtest
