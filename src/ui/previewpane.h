// The preview pane: a dock beside the editor that shows each frame of a build as it is
// finished, plays the output once the build is over, and shows single frames composed on
// request. Frames come from the build's thread, sampled down to the pane's size: one waits
// at most, replaced by each newer one, and the build never waits for the pane.
#pragma once

#include "image/buildcontext.h"
#include "image/picture.h"
#include "script/build.h"

#include <QDockWidget>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;

namespace orx {

// The picture as a 32-bit image no larger than fit (both sides kept in proportion; an
// empty fit keeps the picture's size), every pixel sampled from its nearest source pixel.
// A null image for an empty picture.
QImage framepicture(const picturerec& p, QSize fit = QSize());

// The frames of a finished output, read one at a time as they are shown.
class tframesource {
  public:
    virtual ~tframesource() = default;
    virtual int32_t count() const = 0;
    // Milliseconds between frames, as the file asks.
    virtual int interval() const = 0;
    // The frame as a picture; false when it cannot be read.
    virtual bool read(int32_t frame, picturerec& dest) = 0;
};

// The output a build wrote, as the summary names it; null when there is nothing to play.
std::unique_ptr<tframesource> outputsource(const buildsummary& s);

// Between frames when the file says nothing of its speed: 15 frames per second.
inline constexpr int defaultinterval = 67;

// A picture panel that scales its image to fit, aspect kept.
class tpictureview;

class TPreviewPane : public QDockWidget {
    Q_OBJECT

  public:
    explicit TPreviewPane(QWidget* parent = nullptr);
    ~TPreviewPane() override;

    // ---- Any thread: the build hands its frames here, in frame order.
    void offer(const picturerec& frame, int32_t index, int32_t done, int32_t total);

    // ---- Window thread.
    // Where the messages of reading the output go; its status lines are not the build's.
    void setreadhost(thost* h) { readcontext.host = h; }
    void beginbuild();
    // Loads the output the build wrote for playback and shows its first frame.
    void endbuild(const buildsummary& s);
    // Shows a frame composed on request, at its own size.
    void showcomposed(const picturerec& frame, int32_t index);
    // The frame Preview frame composes: the one under the slider, or the one typed in.
    int32_t chosenframe() const;

    void play();
    void pause();
    bool playing() const;
    void step(int by);
    void seek(int32_t frame);
    // Closes the output being played (before a build writes it again).
    void closeoutput();

    int32_t currentframe() const { return current; }
    int32_t framecount() const;
    // What the pane shows: the frame as taken (scaled to the pane during a build).
    const QImage& image() const { return shown; }
    int playinterval() const;

    tpictureview* view = nullptr;
    QLabel* caption = nullptr;
    QProgressBar* progress = nullptr;
    QToolButton* playbutton = nullptr;
    QToolButton* backbutton = nullptr;
    QToolButton* forwardbutton = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* framebox = nullptr;
    QCheckBox* loopbox = nullptr;

  signals:
    // A frame of the output or of a build was put on show.
    void frameshown(int frame);

  private:
    void takeoffered();
    void tick();
    void showimage(const QImage& image, const QString& text);
    void showoutputframe(int32_t frame);
    void updatecontrols();

    // The frame waiting to be shown: written by the build under the lock, taken by the
    // window thread; waiting is true from the moment one is handed over until it is taken.
    std::mutex lock;
    QImage offered;
    int32_t offeredindex = 0, offereddone = 0, offeredtotal = 0;
    QSize offeredsize;
    std::atomic<bool> waiting{false};
    std::atomic<bool> wanted{false}; // the pane is on show
    std::atomic<int> fitwidth{0}, fitheight{0};

    std::unique_ptr<tframesource> source;
    tbuildcontext readcontext;
    QTimer* timer = nullptr;
    QImage shown;
    int32_t current = 0;
    bool updating = false;
};

} // namespace orx
