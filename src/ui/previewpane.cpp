// The pane's frames: a build's frames are sampled down to the pane's size on the build's
// thread and handed over by a queued call, the newest replacing one not yet taken; playback
// reads the output through our own readers (FLIC, AVI, the picture formats of the registry)
// and the FFmpeg libraries for the other animation formats.
#include "ui/previewpane.h"

#include "anim/avi.h"
#include "anim/flicread.h"
#include "anim/readers.h"
#include "formats/registry.h"
#include "image/bytes.h"
#include "image/names.h"
#include "image/stream.h"
#include "ui/framesample.h"
#include "ui/moviesource.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace orx {

// ---- Pictures to images ------------------------------------------------------------------

QImage framepicture(const picturerec& p, QSize fit) {
    // A frame that cannot be sampled gives a null image, which offer() and the view both treat as
    // nothing to show.
    picturerec rgba;
    if (!sampleframe(p, fit.width(), fit.height(), rgba)) return QImage();
    // RGBA rows hold blue, green, red, alpha: ARGB32 words on a little-endian machine.
    QImage image(rgba.width, rgba.height, QImage::Format_ARGB32);
    // Rows are copied one at a time because each side finds its rows through its own pointers; the
    // image owns its pixels, so the sampled copy can be freed right after.
    for (int y = 0; y < rgba.height; ++y)
        std::memcpy(image.scanLine(y), rgba.rows[y], static_cast<size_t>(4 * rgba.width));
    freepicture(rgba);
    return image;
}

// ---- The output's frames ---------------------------------------------------------------------

namespace {

// Plays a FLIC file. The frame count is taken once at opening, and the reader state is kept
// between reads until the destructor closes it.
class tflicsource : public tframesource {
  public:
    explicit tflicsource(std::string file) : name(std::move(file)) {
        frames = flicframecount(name);
        // The header's speed field: 1/70 s in classic files, milliseconds in the others.
        std::ifstream in(name, std::ios::binary);
        // Twenty bytes reach just to the end of the speed field at offset 16. A shorter file fails
        // the read and keeps the default interval.
        uint8_t h[20] = {};
        if (in.read(reinterpret_cast<char*>(h), sizeof h)) {
            const uint32_t speed = le32(h + 16);
            const bool classic = le16(h + 4) == 0xAF11;
            // Adding 35, half the divisor, rounds to the nearest millisecond: a speed of 5 gives
            // 5035 / 70 = 71 ms. The 64-bit product cannot overflow for a 32-bit speed.
            const int64_t ms = classic ? (int64_t(speed) * 1000 + 35) / 70 : int64_t(speed);
            // A speed of zero, or of a minute and more per frame, is not believed and the default
            // interval stays.
            if (ms > 0 && ms < 60000) wait = static_cast<int>(ms);
        }
    }
    ~tflicsource() override { closeflicreader(readers); }
    int32_t count() const override { return frames; }
    int interval() const override { return wait; }
    bool read(int32_t frame, picturerec& dest) override {
        // Success is judged by whether a picture arrived in the record.
        readflicframe(readers, dest, name, frame);
        return !isempty(dest);
    }

  private:
    std::string name;
    int32_t frames = 0;
    int wait = defaultinterval;
    animreaders readers;
};

class tavisource : public tframesource {
  public:
    // The count is taken from the member name, not from the moved-out parameter. This relies on
    // name being declared before frames, since members are initialised in the order of their
    // declaration.
    explicit tavisource(std::string file) : name(std::move(file)), frames(aviframecount(name)) {}
    ~tavisource() override { closeavireader(readers); }
    int32_t count() const override { return frames; }
    // Our AVI files are written at 15 frames per second.
    int interval() const override { return defaultinterval; }
    bool read(int32_t frame, picturerec& dest) override {
        readaviframe(readers, dest, name, frame);
        return !isempty(dest);
    }

  private:
    std::string name;
    int32_t frames = 0;
    animreaders readers;
};

// A numbered picture sequence: the files of the folder that carry the first file's name
// with another number, from the first file's number to the last's.
class tsequencesource : public tframesource {
  public:
    explicit tsequencesource(std::vector<std::string> names) : files(std::move(names)) {}
    // Frames are positions in the list, not file numbers: with files 3, 4 and 7 the count is 3 and
    // frame 2 is file 7.
    int32_t count() const override { return static_cast<int32_t>(files.size()); }
    int interval() const override { return defaultinterval; }
    bool read(int32_t frame, picturerec& dest) override {
        // Emptied before the range test, so a refused frame number also leaves the caller with an
        // empty record.
        freepicture(dest);
        if (frame < 0 || frame >= count()) return false;
        const std::string& path = files[static_cast<size_t>(frame)];
        // The reader is chosen by the extension of each file. An unknown extension, or a format
        // marked openonly, is tried with the default kind instead.
        const formatrow* row = formatofextension(uppercase(extractfileext(path)));
        if (!row || row->reader == readerkind::openonly) row = formatofkind(defaultkind);
        if (!row) return false;
        try {
            tinputfilestream in(path);
            if (row->reader == readerkind::stream && row->read)
                row->read(dest, in, extractfilename(path));
            else if (row->reader == readerkind::withpath && row->readwithpath)
                row->readwithpath(dest, in, extractfilename(path), path);
        } catch (const std::exception&) {
            // A reader that threw may have left part of a picture; dropping it makes the test
            // below report a failed read.
            freepicture(dest);
        }
        return !isempty(dest);
    }

  private:
    std::vector<std::string> files;
};

// "OUT00012.PNG" -> "OUT", 12, ".PNG"; false without a number before the extension.
bool numberedname(const QString& file, QString& head, qint64& number, QString& tail) {
    const QFileInfo info(file);
    const QString name = info.fileName();
    // Without a dot the number is looked for at the very end of the name, and the tail comes out
    // empty.
    const int dot = static_cast<int>(name.lastIndexOf(QLatin1Char('.')));
    const int end = dot < 0 ? static_cast<int>(name.size()) : dot;
    int start = end;
    while (start > 0 && name[start - 1].isDigit()) --start;
    // A run of more than 12 digits is refused, which keeps the number well inside 64 bits.
    if (start == end || end - start > 12) return false;
    head = name.left(start);
    tail = name.mid(end);
    number = name.mid(start, end - start).toLongLong();
    return true;
}

// Falls back to the first file alone when either name has no number or the two differ in more than
// the number. Case is ignored in both comparisons.
std::vector<std::string> sequencefiles(const std::string& first, const std::string& last) {
    const QString a = QString::fromStdString(first), b = QString::fromStdString(last);
    QString head, tail, lasthead, lasttail;
    qint64 from = 0, to = 0;
    if (!numberedname(a, head, from, tail) || !numberedname(b, lasthead, to, lasttail) ||
        head.compare(lasthead, Qt::CaseInsensitive) != 0 ||
        tail.compare(lasttail, Qt::CaseInsensitive) != 0)
        return {first};
    const QDir folder = QFileInfo(a).absoluteDir();
    // The map sorts by number, so 9 comes before 10 even where the names are not padded with
    // zeros.
    std::map<qint64, std::string> found;
    for (const QFileInfo& f : folder.entryInfoList(QDir::Files)) {
        QString h, t;
        qint64 n = 0;
        if (!numberedname(f.fileName(), h, n, t)) continue;
        if (h.compare(head, Qt::CaseInsensitive) != 0 || t.compare(tail, Qt::CaseInsensitive) != 0)
            continue;
        // Files with the same name pattern but outside this run, such as those left by a longer
        // earlier one, are not played.
        if (n < from || n > to) continue;
        // Two names can carry the same number, as OUT1.PNG and OUT01.PNG do; emplace keeps the one
        // listed first.
        found.emplace(n, f.absoluteFilePath().toStdString());
    }
    std::vector<std::string> files;
    for (auto& [n, name] : found) files.push_back(name);
    // The list is thus never empty; if the first file is missing too, reading it fails later and
    // the pane says so.
    if (files.empty()) files.push_back(first);
    return files;
}

} // namespace

// Chooses the source for a finished build. Null means there is nothing to play: no frames, a
// failed write, a format without a writer here, or a file that would not open.
std::unique_ptr<tframesource> outputsource(const buildsummary& s) {
    if (s.frameswritten <= 0 || s.writefailed) return nullptr;
    std::unique_ptr<tframesource> source;
    try {
        if (hasanimationwriter(s.format)) {
            const std::string file = s.animationfile.empty() ? s.firstname : s.animationfile;
            if (s.format == fmtflic) source = std::make_unique<tflicsource>(file);
            if (s.format == fmtavi) source = std::make_unique<tavisource>(file);
            if (s.format != fmtflic && s.format != fmtavi) source = moviesource(file);
        } else if (haspicturewriter(s.format) && !s.firstname.empty()) {
            source = std::make_unique<tsequencesource>(sequencefiles(s.firstname, s.lastname));
        }
    } catch (const std::exception&) {
        return nullptr; // a file that cannot be opened has nothing to play
    }
    // Callers clamp frame numbers to count() - 1, so a source without frames must not get through:
    // the upper bound would fall below zero.
    if (source && source->count() <= 0) return nullptr;
    return source;
}

// ---- The pane --------------------------------------------------------------------------------

class tpictureview : public QWidget {
  public:
    explicit tpictureview(TPreviewPane* p) : QWidget(p), pane(p) {
        setMinimumSize(160, 120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return QSize(320, 240); }
    // Set by the pane after construction, so it is tested before the call in resizeEvent().
    std::function<void(QSize)> resized;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x30, 0x30, 0x30));
        const QImage& image = pane->image();
        if (image.isNull()) return;
        // Kept in proportion; a small frame is enlarged too, unsmoothed, so its pixels show.
        const QSize s = image.size().scaled(size(), Qt::KeepAspectRatio);
        // Centres the scaled picture: 320 x 240 in a view of 400 x 600 becomes 400 x 300 and
        // starts at 0, 150.
        const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.drawImage(target, image);
    }
    void resizeEvent(QResizeEvent*) override {
        if (resized) resized(size());
    }

  private:
    TPreviewPane* pane;
};

TPreviewPane::TPreviewPane(QWidget* parent) : QDockWidget(QStringLiteral("Preview"), parent) {
    setObjectName(QStringLiteral("PreviewPane"));
    auto* inner = new QWidget;
    view = new tpictureview(this);
    view->setAccessibleName(QStringLiteral("Preview"));
    // The size is stored in the pane because offer() runs on the build's thread and must not ask a
    // widget for it.
    view->resized = [this](QSize s) {
        fitwidth = s.width();
        fitheight = s.height();
    };
    caption = new QLabel(QStringLiteral("No frame"));
    progress = new QProgressBar;
    progress->setTextVisible(true);
    progress->setFormat(QStringLiteral("%v of %m frames"));
    QSizePolicy keep = progress->sizePolicy();
    // The hidden bar keeps its place in the layout; otherwise the view would change size whenever
    // the bar comes or goes.
    keep.setRetainSizeWhenHidden(true);
    progress->setSizePolicy(keep);
    progress->hide();

    auto button = [this](QStyle::StandardPixmap icon, const QString& hint) {
        auto* b = new QToolButton;
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        return b;
    };
    backbutton = button(QStyle::SP_MediaSkipBackward, QStringLiteral("Previous frame"));
    playbutton = button(QStyle::SP_MediaPlay, QStringLiteral("Play"));
    forwardbutton = button(QStyle::SP_MediaSkipForward, QStringLiteral("Next frame"));
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 0);
    slider->setAccessibleName(QStringLiteral("Frame"));
    framebox = new QSpinBox;
    // The range does not follow the output, as chosenframe() can be asked while no output is open.
    framebox->setRange(0, 9999999);
    framebox->setToolTip(QStringLiteral("Frame to preview"));
    loopbox = new QCheckBox(QStringLiteral("Loop"));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(backbutton);
    controls->addWidget(playbutton);
    controls->addWidget(forwardbutton);
    controls->addWidget(slider, 1);
    controls->addWidget(framebox);
    controls->addWidget(loopbox);

    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(view, 1);
    layout->addWidget(caption);
    layout->addWidget(progress);
    layout->addLayout(controls);
    setWidget(inner);

    timer = new QTimer(this);
    // Qt's default coarse timer may be some percent off, which would show as uneven playback.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &TPreviewPane::tick);
    connect(playbutton, &QToolButton::clicked, this, [this] { playing() ? pause() : play(); });
    connect(backbutton, &QToolButton::clicked, this, [this] { step(-1); });
    connect(forwardbutton, &QToolButton::clicked, this, [this] { step(1); });
    // updatecontrols() moves the slider as well; without the flag that would seek again and read
    // the same frame twice.
    connect(slider, &QSlider::valueChanged, this, [this](int v) {
        if (!updating) seek(v);
    });
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool on) { wanted = on; });
    // Must come last: it touches the slider, the buttons, the frame box and the timer.
    updatecontrols();
}

TPreviewPane::~TPreviewPane() = default;

void TPreviewPane::offer(const picturerec& frame, int32_t index, int32_t done, int32_t total) {
    // A frame that still waits to be shown is replaced by the newer one: the pane shows the
    // newest finished frame, and the build never waits for the window. A view of no size
    // has nothing to show, and a whole frame is never copied for it.
    const QSize fit(fitwidth.load(), fitheight.load());
    QImage image;
    // The sampling is done before the lock is taken, so the window's thread waits for no more than
    // a few assignments.
    if (wanted && !fit.isEmpty()) image = framepicture(frame, fit);
    {
        std::lock_guard<std::mutex> hold(lock);
        // Without a new picture the earlier one and its index stay, while the progress counts
        // below still move on.
        if (!image.isNull()) {
            offered = std::move(image);
            offeredindex = index;
            offeredsize = QSize(frame.width, frame.height);
        }
        offereddone = done;
        offeredtotal = total;
    }
    // At most one call is queued per pickup. If three frames come before the window gets to it,
    // the first queues the call and the other two just replace the picture.
    if (!waiting.exchange(true))
        QMetaObject::invokeMethod(this, &TPreviewPane::takeoffered, Qt::QueuedConnection);
}

void TPreviewPane::takeoffered() {
    QImage image;
    int32_t index, done, total;
    QSize size;
    {
        std::lock_guard<std::mutex> hold(lock);
        image = std::move(offered);
        // Leaves a definite null image behind, so a call that finds no newer frame updates the
        // progress and nothing else.
        offered = QImage();
        index = offeredindex;
        done = offereddone;
        total = offeredtotal;
        size = offeredsize;
        // Cleared under the same lock that takes the frame: an offer stored after this point finds
        // the flag down and queues a call of its own, so no last frame is lost.
        waiting = false;
    }
    // A range of 0 to 0 would turn the bar into Qt's busy indicator, hence at least 1.
    progress->setRange(0, std::max(total, 1));
    progress->setValue(done);
    progress->show();
    if (image.isNull()) return;
    current = index;
    showimage(image, QStringLiteral("Frame %1 (%2 of %3 built), %4 x %5")
                         .arg(index)
                         .arg(done)
                         .arg(total)
                         .arg(size.width())
                         .arg(size.height()));
    emit frameshown(index);
}

void TPreviewPane::showimage(const QImage& image, const QString& text) {
    shown = image;
    caption->setText(text);
    view->update();
}

// The old output is closed first, so that its readers are gone before the build writes. Visibility
// and size are then read afresh, because the signals that keep them current report changes, not
// the present state.
void TPreviewPane::beginbuild() {
    closeoutput();
    wanted = isVisible();
    fitwidth = view->width();
    fitheight = view->height();
    progress->reset();
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->show();
    caption->setText(QStringLiteral("Building..."));
}

void TPreviewPane::endbuild(const buildsummary& s) {
    takeoffered(); // a frame still on its way
    waiting = false;
    // The source is opened, read and closed under the same readcontext; closeoutput() and
    // showoutputframe() enter it too.
    tbuildscope scope(readcontext);
    source = outputsource(s);
    updatecontrols();
    if (!source) return; // the progress stays to tell how far the build came
    progress->hide();
    showoutputframe(0);
}

void TPreviewPane::closeoutput() {
    // The timer stops before the source goes, so no tick is left running for a closed output.
    pause();
    tbuildscope scope(readcontext);
    source.reset();
    updatecontrols();
}

void TPreviewPane::showcomposed(const picturerec& frame, int32_t index) {
    // Playback would replace the composed frame at its next tick.
    pause();
    current = index;
    showimage(framepicture(frame), QStringLiteral("Frame %1 (composed), %2 x %3")
                                       .arg(index)
                                       .arg(frame.width)
                                       .arg(frame.height));
    emit frameshown(index);
}

int32_t TPreviewPane::framecount() const {
    return source ? source->count() : 0;
}

int32_t TPreviewPane::chosenframe() const {
    return framebox->value();
}

int TPreviewPane::playinterval() const {
    return timer->interval();
}

bool TPreviewPane::playing() const {
    return timer->isActive();
}

void TPreviewPane::play() {
    if (!source || source->count() < 2) return;
    // At the last frame without looping, the first tick would only pause again, so playback starts
    // over. With looping on, tick() does the wrapping itself.
    if (current >= source->count() - 1 && !loopbox->isChecked()) showoutputframe(0);
    timer->start(source->interval());
    updatecontrols();
}

void TPreviewPane::pause() {
    timer->stop();
    updatecontrols();
}

void TPreviewPane::tick() {
    if (!source) return pause();
    // With 10 frames, frame 9 is followed by 10, which is past the end: it becomes 0 when looping
    // and a pause otherwise.
    int32_t next = current + 1;
    if (next >= source->count()) {
        if (!loopbox->isChecked()) return pause();
        next = 0;
    }
    showoutputframe(next);
}

void TPreviewPane::step(int by) {
    if (!source) return;
    pause();
    // At either end the step stays put: back from frame 0 shows frame 0 again.
    seek(std::clamp(current + by, 0, source->count() - 1));
}

// Does not pause, so moving the slider during playback carries on from the new place.
void TPreviewPane::seek(int32_t frame) {
    if (!source) return;
    showoutputframe(std::clamp(frame, 0, source->count() - 1));
}

// Needs an open source; the callers check for it.
void TPreviewPane::showoutputframe(int32_t frame) {
    tbuildscope scope(readcontext);
    picturerec pic;
    const bool ok = source->read(frame, pic);
    // Moves on even when the read failed, so that playback passes an unreadable frame instead of
    // trying it forever.
    current = frame;
    if (ok) {
        showimage(framepicture(pic), QStringLiteral("Frame %1 (%2 of %3), %4 x %5")
                                         .arg(frame)
                                         .arg(frame + 1)
                                         .arg(source->count())
                                         .arg(pic.width)
                                         .arg(pic.height));
    } else {
        // The null image clears the view, so the previous frame does not stand under the wrong
        // number.
        showimage(QImage(), QStringLiteral("Frame %1 cannot be read").arg(frame));
    }
    freepicture(pic);
    updatecontrols();
    emit frameshown(frame);
}

// Brings the controls in line with source, current and the timer; called after a change to any of
// these that they should show.
void TPreviewPane::updatecontrols() {
    const bool has = source != nullptr;
    // Raised before the range is set, since setRange() can itself change the value and signal it.
    // The old state returns on leaving.
    const QScopedValueRollback<bool> quiet(updating, true);
    slider->setEnabled(has);
    slider->setRange(0, has ? std::max(0, source->count() - 1) : 0);
    slider->setValue(has ? current : 0);
    // Without an output the box keeps the number the person entered.
    if (has) framebox->setValue(current);
    for (QToolButton* b : {backbutton, playbutton, forwardbutton}) b->setEnabled(has);
    const bool on = playing();
    playbutton->setIcon(style()->standardIcon(on ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playbutton->setToolTip(on ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

} // namespace orx
