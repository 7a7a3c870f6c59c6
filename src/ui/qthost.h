// The window's host: status lines and message boxes of a build that runs on a worker
// thread reach the window thread through queued calls, so the window never freezes and a
// build never runs inside the window's own event handling.
#pragma once

#include "image/host.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QPlainTextEdit;
class QWidget;

namespace orx {

class TPreviewPane;

class tqthost : public QObject, public thost {
    Q_OBJECT

  public:
    // The box shows the status lines; message boxes are owned by the window.
    tqthost(QPlainTextEdit* box, QWidget* window);
    ~tqthost() override;

    // Any thread. A message box asked from the worker blocks it until it is answered.
    void messagebox(const std::string& text) override;
    void statusadd(const std::string& line) override;
    void statusreplacelast(const std::string& line) override;
    void statusdeletelast() override;
    int statuscount() const override;
    // Never pumps the window's events: the build runs beside them.
    void processevents() override;
    // The build's thread: handed to the preview pane, which takes what it can show.
    void framebuilt(const picturerec& frame, int32_t index, int32_t done, int32_t total) override;

    // Window thread, before any build: where finished frames go.
    void setpane(TPreviewPane* p) { pane = p; }
    // The thread that parses names the line it is at (null when it is done), so that a
    // message box shown meanwhile can tell the window which script line it is about.
    void parsing(const std::string* line);

    // Window thread. Before a build: forget a stop asked for earlier and the progress.
    void beginbuild();
    // Exit or closing: the build stops after the frame in progress.
    void askstop();
    // The window goes away: a build waiting for a message box is let go unanswered.
    void release();

    enum pass { nopass, palettepass, buildpass };

  signals:
    // Window thread, as the status box is brought up to date: the frame being made.
    void framechanged(int pass, int frame, int count);
    // Window thread, as a message of the parse is shown: the bytes of the line being parsed,
    // as the parser normalised it.
    void messageline(const QByteArray& line);

  private:
    void changed(std::unique_lock<std::mutex>& lock);
    void carrystop();
    void noteline(const std::string& line);
    void syncbox();
    void showbox(const std::string& text, const std::string& line);
    std::string lineofmessage();

    QPointer<QPlainTextEdit> box;
    QPointer<QWidget> window;

    mutable std::mutex m;
    std::condition_variable answered;
    std::vector<std::string> lines; // the status box as the build sees it
    bool syncpending = false;
    bool released = false;
    int currentpass = nopass, currentframe = 0, framecount = 0;
    std::atomic<bool> stoprequested{false};
    const std::string* parseline = nullptr; // under m, read only by parsethread
    std::thread::id parsethread;
    TPreviewPane* pane = nullptr;

    std::vector<std::string> shown; // what the box shows, window thread only
    int shownpass = nopass, shownframe = 0, showncount = 0;
};

} // namespace orx
