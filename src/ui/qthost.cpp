// Status lines are kept here, under a lock, as the build sees them; the box on the window
// thread is brought up to date by one queued call however many lines changed meanwhile, so
// a fast build does not flood the window's event queue.
#include "ui/qthost.h"

#include "ui/previewpane.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <cstdio>
#include <memory>

namespace orx {

namespace {

// One line of the box is one paragraph of the text box, whatever a line holds.
QString boxline(const std::string& line) {
    QString s = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// " Frame 3 of 10:" -> 3 and 10.
bool framenumbers(const std::string& line, int& frame, int& count) {
    static const std::string head = " Frame ";
    if (line.compare(0, head.size(), head) != 0) return false;
    return std::sscanf(line.c_str() + head.size(), "%d of %d:", &frame, &count) == 2;
}

} // namespace

tqthost::tqthost(QPlainTextEdit* b, QWidget* w) : box(b), window(w) {}

tqthost::~tqthost() {
    release();
}

void tqthost::release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    answered.notify_all();
}

void tqthost::beginbuild() {
    stoprequested = false;
    std::lock_guard<std::mutex> lock(m);
    released = false;
    currentpass = nopass;
    currentframe = 0;
    framecount = 0;
}

void tqthost::askstop() {
    stoprequested = true;
    stopflag = true;
}

// The build clears the stop flags when it starts; a stop asked for just before that must
// still reach it, so it is handed over again wherever the build reports.
void tqthost::carrystop() {
    if (stoprequested) stopflag = true;
}

void tqthost::processevents() {
    carrystop();
}

void tqthost::noteline(const std::string& line) {
    if (line == "Scanning for palette...") {
        currentpass = palettepass;
        currentframe = 0;
    } else if (line == "Building...") {
        currentpass = buildpass;
        currentframe = 0;
    } else {
        int frame = 0, count = 0;
        if (framenumbers(line, frame, count)) {
            currentframe = frame;
            framecount = count;
        }
    }
}

void tqthost::changed(std::unique_lock<std::mutex>& lock) {
    if (QThread::currentThread() == thread()) {
        lock.unlock();
        syncbox();
        return;
    }
    if (syncpending) return;
    syncpending = true;
    lock.unlock();
    QMetaObject::invokeMethod(this, &tqthost::syncbox, Qt::QueuedConnection);
}

void tqthost::statusadd(const std::string& line) {
    carrystop();
    std::unique_lock<std::mutex> lock(m);
    lines.push_back(line);
    noteline(line);
    changed(lock);
}

void tqthost::statusreplacelast(const std::string& line) {
    carrystop();
    std::unique_lock<std::mutex> lock(m);
    if (lines.empty())
        lines.push_back(line);
    else
        lines.back() = line;
    changed(lock);
}

void tqthost::statusdeletelast() {
    std::unique_lock<std::mutex> lock(m);
    if (lines.empty()) return;
    lines.pop_back();
    changed(lock);
}

int tqthost::statuscount() const {
    std::lock_guard<std::mutex> lock(m);
    return static_cast<int>(lines.size());
}

// Replaces only what differs from what the box shows: usually the last line or two.
void tqthost::syncbox() {
    std::vector<std::string> now;
    int pass, frame, count;
    {
        std::lock_guard<std::mutex> lock(m);
        syncpending = false;
        now = lines;
        pass = currentpass;
        frame = currentframe;
        count = framecount;
    }
    if (box) {
        size_t same = 0;
        while (same < now.size() && same < shown.size() && now[same] == shown[same]) ++same;
        if (same != now.size() || same != shown.size()) {
            QTextDocument* doc = box->document();
            QTextCursor c(doc);
            if (same == 0) {
                c.select(QTextCursor::Document);
                c.removeSelectedText();
            } else {
                const QTextBlock keep = doc->findBlockByNumber(static_cast<int>(same) - 1);
                c.setPosition(keep.position() + keep.length() - 1);
                c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                c.removeSelectedText();
            }
            for (size_t i = same; i < now.size(); ++i)
                c.insertText(i == 0 ? boxline(now[i]) : QLatin1Char('\n') + boxline(now[i]));
            shown = std::move(now);
            box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
        }
    }
    if (pass != shownpass || frame != shownframe || count != showncount) {
        shownpass = pass;
        shownframe = frame;
        showncount = count;
        emit framechanged(pass, frame, count);
    }
}

void tqthost::framebuilt(const picturerec& frame, int32_t index, int32_t done, int32_t total) {
    if (pane) pane->offer(frame, index, done, total);
}

void tqthost::parsing(const std::string* line) {
    std::lock_guard<std::mutex> lock(m);
    parseline = line;
    parsethread = std::this_thread::get_id();
}

// The line is the parsing thread's own: only that thread may read it.
std::string tqthost::lineofmessage() {
    std::lock_guard<std::mutex> lock(m);
    if (!parseline || parsethread != std::this_thread::get_id()) return {};
    return *parseline;
}

void tqthost::showbox(const std::string& text, const std::string& line) {
    syncbox();
    if (!line.empty())
        emit messageline(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    QMessageBox::information(window, QCoreApplication::applicationName(),
                             QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void tqthost::messagebox(const std::string& text) {
    const std::string line = lineofmessage();
    if (QThread::currentThread() == thread()) {
        showbox(text, line);
        return;
    }
    // Not a blocking queued call: the window thread may be waiting for this thread to end,
    // and release() must be able to let it go.
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        this,
        [this, done, text, line] {
            bool gone;
            {
                std::lock_guard<std::mutex> lock(m);
                gone = released;
            }
            if (!gone) showbox(text, line);
            std::lock_guard<std::mutex> lock(m);
            *done = true;
            answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(m);
    answered.wait(lock, [&] { return *done || released; });
}

} // namespace orx
