// Helpers for driving the windows in tests: a configuration folder of the test's own, and
// answers to the modal dialogs that the commands open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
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

// Answers the next modal dialog of type T, once it is shown, with act (every one of them
// when told so). Waits for it on a timer, since the command that opens it does not return
// until it is closed.
template <class T> class tanswer {
  public:
    enum { once, every };
    explicit tanswer(std::function<void(T*)> a, int how = once)
        : act(std::move(a)), timer(new QTimer) {
        QObject::connect(timer.get(), &QTimer::timeout, [this, how] {
            auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!w || !w->isVisible() || w == last) return;
            if (how == once) timer->stop();
            last = w;
            ++answered;
            act(w);
        });
        timer->start(5);
    }

    std::function<void(T*)> act;
    std::unique_ptr<QTimer> timer;
    QPointer<T> last;
    int answered = 0;
};

} // namespace orxtest
