// Frame renderer timings at 1280 × 720: milliseconds per call, median of many calls.
//
// Usage: bench_renderer [--png DIR]   (--png also writes sample cards there, for looking at them)
//
// The blend is judged against memory speed: a blend reads two frames and writes one, so its floor
// is 1.5 × the time of copying one frame between buffers that are not in the cache.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "app/render/caption_layer.h"
#include "app/render/frame_renderer.h"

using namespace tamberlo;
using namespace tamberlo::render;
using Clock = std::chrono::steady_clock;

namespace {

// All three values are milliseconds for a single call.
struct Figures {
  double median, p10, p90;
};

// Runs the call five times untimed, so first-use costs stay out, then times each further call and
// picks figures by index from the sorted samples. With 400 calls the median is sample 200, p10
// sample 40 and p90 sample 360. `calls` must be at least 1, since the indexes read a non-empty
// vector.
Figures timeCalls(int calls, const std::function<void()>& call) {
  for (int i = 0; i < 5; ++i) call();
  std::vector<double> ms;
  ms.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() / 10], ms[ms.size() * 9 / 10]};
}

void report(const char* name, const Figures& f) {
  std::printf("%-44s %8.3f ms  (p10 %.3f, p90 %.3f)\n", name, f.median, f.p10, f.p90);
}

// A photo-sized picture with smooth and sharp detail, as a decoded JPEG arrives (RGB32).
QImage samplePhoto(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  // A new QImage holds undefined pixels; the gradient fill below covers the whole rectangle before
  // anything else is drawn.
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(40, 90, 160));
  g.setColorAt(0.5, QColor(230, 180, 90));
  g.setColorAt(1, QColor(30, 120, 60));
  p.fillRect(image.rect(), g);
  p.setRenderHint(QPainter::Antialiasing);
  // Hues step by 30 degrees and the centres alternate between 0.3 and 0.7 of the height. At a
  // width of 1920, neighbours in one row are about 295 pixels apart but 320 wide, so their edges
  // cross.
  for (int i = 0; i < 12; ++i) {
    p.setBrush(QColor::fromHsv((i * 30) % 360, 180, 220));
    p.drawEllipse(QPointF(w * (i + 1) / 13.0, h * (0.3 + 0.4 * (i % 2))), w / 12.0, h / 8.0);
  }
  return image;
}

void writeSamples(const QString& folder) {
  QDir().mkpath(folder);
  const QImage photo = samplePhoto(1920, 1080);
  QImage square = samplePhoto(800, 800);
  const struct {
    const char* file;
    QImage image;
    const char* caption;
  } samples[] = {
      {"text_card.png", QImage(), "Back in five minutes"},
      {"text_card_long.png", QImage(),
       "A much longer caption that has to wrap over several lines because it simply does not fit on one"},
      {"image_card.png", photo, "Lunch break\nback at 13:30"},
      {"image_card_three_lines.png", square,
       "Three lines of caption on a square picture, wrapping at the text column and staying in the band below"},
      {"image_card_blank_caption.png", photo, "   "},
      {"image_card_cut_at_box.png", photo,
       "One\nTwo\nThree\nFour\nFive\nSix\nSeven\nEight\nNine\nTen\nEleven\nTwelve"},
  };
  for (const auto& s : samples) {
    const QImage still = render::stillImageFromFrame(render::renderCardFrame(s.image, QString::fromUtf8(s.caption), 1280, 720));
    still.save(folder + u'/' + QString::fromLatin1(s.file));
  }
  // blendImages takes stills rather than frames, so both cards are rendered at the output size and
  // converted first.
  const QImage a = render::stillImageFromFrame(render::renderCardFrame(photo, QStringLiteral("From"), 1280, 720));
  const QImage b = render::stillImageFromFrame(render::renderCardFrame(QImage(), QStringLiteral("To"), 1280, 720));
  render::stillImageFromFrame(render::blendImages(a, b, 1280, 720, 0.5)).save(folder + "/blend_half.png");
  std::printf("sample cards written to %s\n", qPrintable(folder));
}

// Buffers rotate over more memory than any cache of these machines holds (L3 is 32 MB here).
constexpr int kColdBuffers = 64;

// Copy time of one frame with source and destination out of the cache.
Figures frameCopy(size_t frameBytes) {
  constexpr int kBuffers = kColdBuffers;
  // Filling with 1 writes to every page before the timing starts, so the copies don't pay for
  // first-touch page faults.
  std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(frameBytes, 1));
  int next = 0;
  return timeCalls(400, [&] {
    std::memcpy(buffers[(next + 1) % kBuffers].data(), buffers[next].data(), frameBytes);
    // Steps through separate pairs: 0 to 1, 2 to 3, up to 62 to 63, then 0 again. A pair returns
    // only after 32 copies, when about 236 MB of other and own frames have passed at four bytes a
    // pixel.
    next = (next + 2) % kBuffers;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform plugin when constructed. A platform
  // already set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--png") == 0) writeSamples(QString::fromLocal8Bit(argv[2]));

  const QImage photo = samplePhoto(1920, 1080);
  const QString twoLines = QStringLiteral("Lunch break\nback at 13:30");
  const QImage from = render::stillImageFromFrame(render::renderCardFrame(photo, QStringLiteral("From"), 1280, 720));
  const QImage to = render::stillImageFromFrame(render::renderCardFrame(QImage(), QStringLiteral("To"), 1280, 720));

  std::printf("frame renderer, 1280 x 720, medians of many calls\n");
  // In the card timings the frame is a local of the lambda, so letting go of it counts towards
  // each call.
  report("text card (84 pt, one line)",
         timeCalls(200, [&] { media::Frame f = render::renderCardFrame(QImage(), QStringLiteral("Back in five minutes"), 1280, 720); }));
  report("image card 1920x1080, two-line caption",
         timeCalls(200, [&] { media::Frame f = render::renderCardFrame(photo, twoLines, 1280, 720); }));
  // Has nearly six times the pixels of the 1920 × 1080 photo for the same output size, so the gap
  // between the two figures shows what a larger source costs.
  const QImage bigPhoto = samplePhoto(4032, 3024);
  report("image card 4032x3024, two-line caption",
         timeCalls(100, [&] { media::Frame f = render::renderCardFrame(bigPhoto, twoLines, 1280, 720); }));
  report("image card 1920x1080, no caption",
         timeCalls(200, [&] { media::Frame f = render::renderCardFrame(photo, QString(), 1280, 720); }));
  // The longest caption a card keeps (500 characters), and one far beyond it that is cut to that
  // on the way in: laying either out must stay under 8 ms.
  QString words;
  while (words.size() < 500) words += QStringLiteral("lorem ipsum dolor sit amet ");
  // The phrase is 27 characters, so the loop stops at 513 and the tail is cut to give exactly 500.
  words.truncate(500);
  const QString unbroken(500, QChar('W'));
  const QString huge(10'000'000, QChar('x'));
  // Storing the height in a volatile keeps the result in use, so the optimiser cannot discard it.
  report("captionLayoutHeight, 500 characters of words",
         timeCalls(100, [&] { volatile double h = render::captionLayoutHeight(words, false); (void)h; }));
  report("captionLayoutHeight, 500 characters without a break",
         timeCalls(100, [&] { volatile double h = render::captionLayoutHeight(unbroken, true); (void)h; }));
  report("captionLayoutHeight, a 10 MB caption",
         timeCalls(20, [&] { volatile double h = render::captionLayoutHeight(huge, false); (void)h; }));
  report("text card, 500 characters of words",
         timeCalls(100, [&] { media::Frame f = render::renderCardFrame(QImage(), words, 1280, 720); }));
  int step = 0;
  report("blendImages, as in a fade (same two pictures)", timeCalls(400, [&] {
           // Runs from 0.01 to about 0.977 in 30 steps and starts over, so neither end of the
           // fade, 0 or 1, is ever timed.
           media::Frame f = render::blendImages(from, to, 1280, 720, (step++ % 30) / 30.0 + 0.01);
         }));
  {
    std::vector<QImage> stills;
    // copy() gives each still its own pixels. Plain QImage copies would share two buffers, which
    // would stay in the cache.
    for (int i = 0; i < kColdBuffers; ++i) stills.push_back(i % 2 ? to.copy() : from.copy());
    int next = 0;
    report("blendImages, pictures out of cache", timeCalls(400, [&] {
             media::Frame f = render::blendImages(stills[next], stills[next + 1], 1280, 720, 0.4);
             // `next` stays even and is at most 62, so `next + 1` is always a valid index and each
             // pair is one `from` and one `to`.
             next = (next + 2) % kColdBuffers;
           }));
  }
  report("QPainter opacity blend (for comparison)", timeCalls(400, [&] {
           media::Frame f = media::PixelBufferPool::shared().create(1280, 720).value();
           media::PixelBufferLock lock(f, media::kLockNone);
           // Wraps the locked buffer without owning it. Locals are destroyed in reverse order, so
           // the painter ends first, then the image goes, then the lock, then the frame; keep the
           // declarations in this order.
           QImage target(lock.data(), 1280, 720, static_cast<qsizetype>(f->bytesPerRow()),
                         QImage::Format_ARGB32_Premultiplied);
           QPainter p(&target);
           p.drawImage(0, 0, from);
           // Over an opaque first picture, half opacity gives the mean of both: 100 and 200 become
           // 150.
           p.setOpacity(0.5);
           p.drawImage(0, 0, to);
         }));

  // Uses the aligned row length, so any row padding is copied and counted too.
  const size_t frameBytes = media::alignedBytesPerRow(1280) * 720;
  const Figures copy = frameCopy(frameBytes);
  report("memcpy of one frame, out of cache", copy);
  // Bytes per millisecond divided by a million is GB/s. The 2.0 counts each copied byte once read
  // and once written.
  std::printf("memory bandwidth (read + write): %.2f GB/s\n", 2.0 * frameBytes / (copy.median * 1e6));
  // The goal is twice the floor: a 0.5 ms copy gives a floor of 0.75 ms and a goal of 1.5 ms. It
  // is only printed; the exit code does not depend on it.
  std::printf("blend floor at that bandwidth (read 2, write 1): %.3f ms; goal: under %.3f ms\n", 1.5 * copy.median,
              3.0 * copy.median);
  return 0;
}
