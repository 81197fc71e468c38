#include "run/pipeline.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "output/compose.h"
#include "output/picture.h"
#include "platform/error.h"
#include "platform/threads.h"

namespace run {

namespace {

// How far a page is drawn. Its rows above the topmost image not yet drawn are complete: no
// image reaches above its own top. Images are taken in order, so that topmost one is among the
// page's images from `next` on (with cells apart, their order is by top: it is the next one).
struct PageRows {
  std::mutex lock;
  std::condition_variable grown;
  size_t next = 0;   // the first of the page's images (a place in order) not yet drawn
  size_t ready = 0;  // rows complete
};

// What the image threads and the page encoders share.
struct Pipeline {
  Pipeline(const vorpak::SpriteSheet& sheet, const ImagePixels& pixels, const PageMaking& how,
           std::vector<vorpak::Canvas>& canvases, ProgressBar& bar)
      : sheet(sheet), pixels(pixels), how(how), pages(canvases), bar(bar), rows(canvases.size()) {}

  const vorpak::SpriteSheet& sheet;
  const ImagePixels& pixels;
  const PageMaking& how;
  std::vector<vorpak::Canvas>& pages;
  std::vector<MadePage> made;
  ProgressBar& bar;
  // Positions in sheet.images: page by page, each from the top down (or, where cells overlap,
  // in the records' order), the order in which the image threads take them (a page's stream
  // then runs ahead of the next page's images).
  std::vector<size_t> order;
  std::vector<size_t> pageStart;        // where each page's images begin in order, and the end
  std::vector<size_t> topFrom;          // by place in order: the topmost top of it and the page's later ones
  std::vector<uint8_t> drawn;           // by place in order, under its page's lock
  std::vector<vorpak::Pixels> waiting;  // overlapping cells: pixels had before their turn to draw
  std::vector<PageRows> rows;
  std::atomic<size_t> nextImage{0};
  std::atomic<size_t> nextPage{0};
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  std::exception_ptr failure;  // an encoder's or image thread's error, under failureLock
  std::vector<uint8_t> came;   // by load index: the image's pixels came (each written by one thread)
  // What the progress bar shows: images drawn, then rows encoded (by page, never backwards).
  std::atomic<size_t> decoded{0};
  std::unique_ptr<std::atomic<uint64_t>[]> encodedRows;
  // Told when a page is encoded or the pipeline fails.
  std::mutex finishLock;
  std::condition_variable finished;
  size_t pagesDone = 0;  // under finishLock

  void encoded(size_t page, uint64_t rowsDone) {
    uint64_t seen = encodedRows[page].load();
    while (seen < rowsDone && !encodedRows[page].compare_exchange_weak(seen, rowsDone)) {
    }
  }

  void pageDone() {
    {
      const std::lock_guard hold(finishLock);
      ++pagesDone;
    }
    finished.notify_all();
  }

  size_t topOf(size_t place, size_t height) const {
    const int64_t top = sheet.pixelTop(sheet.images[order[place]]);
    return static_cast<size_t>(std::clamp<int64_t>(top, 0, static_cast<int64_t>(height)));
  }

  void fail(std::exception_ptr error = nullptr) {
    if (error) {
      const std::lock_guard hold(failureLock);
      if (!failure) failure = error;
    }
    failed.store(true);
    for (PageRows& page : rows) {
      { const std::lock_guard hold(page.lock); }
      page.grown.notify_all();
    }
    { const std::lock_guard hold(finishLock); }
    finished.notify_all();
  }

  void draw(size_t page, size_t k, const vorpak::Pixels& image) {
    output::drawRecord(pages[page], sheet, sheet.images[order[k]], image, how.turn);
  }

  // The image at place k is had: drawn on its page, whose complete rows move down past it and
  // every image drawn before it below. Overlapping cells are drawn in order under the page's
  // lock, so an image had early waits for those before it.
  void drawnAt(size_t page, size_t k, vorpak::Pixels&& image) {
    PageRows& r = rows[page];
    const size_t height = static_cast<size_t>(pages[page].height), end = pageStart[page + 1];
    if (!how.overlapping) draw(page, k, image);
    bool grew = false;
    {
      const std::lock_guard hold(r.lock);
      drawn[k] = 1;
      if (how.overlapping) waiting[k] = std::move(image);
      for (; r.next < end && drawn[r.next]; ++r.next)
        if (how.overlapping) {
          draw(page, r.next, waiting[r.next]);
          vorpak::Pixels().rgba.swap(waiting[r.next].rgba);
        }
      const size_t ready = r.next == end ? height : topFrom[r.next];
      grew = ready > r.ready;
      r.ready = std::max(r.ready, ready);
    }
    if (grew) r.grown.notify_all();  // no system call while nobody waits
  }

  // Waits until the page's first `count` rows are complete; false when the pipeline failed.
  bool awaitRows(size_t page, size_t count) {
    PageRows& r = rows[page];
    std::unique_lock hold(r.lock);
    r.grown.wait(hold, [&] { return failed.load() || r.ready >= count; });
    return !failed.load();
  }
};

// Claims the images in order, has each one's pixels, draws it into its page and lets the
// encoders know, until every image is taken or one has failed.
void takeImages(Pipeline& p, bool helper) {
  // The encoders are the run's serial part: the image threads give way to them.
  if (helper) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  try {
    while (!p.failed.load(std::memory_order_relaxed)) {
      const size_t k = p.nextImage.fetch_add(1);
      if (k >= p.order.size()) return;
      const vorpak::Sprite& image = p.sheet.images[p.order[k]];
      vorpak::Pixels pixels;
      if (!p.pixels(static_cast<size_t>(image.index), pixels)) return p.fail();
      p.came[static_cast<size_t>(image.index)] = 1;
      p.drawnAt(static_cast<size_t>(p.sheet.pageOf(image)), k, std::move(pixels));
      if (p.decoded.fetch_add(1) + 1 == p.order.size()) {  // the last: the bar moves on
        { const std::lock_guard hold(p.finishLock); }
        p.finished.notify_all();
      }
    }
  } catch (...) {
    p.fail(std::current_exception());  // carried to the caller of makePages
  }
}

// Thrown through an encoder's wait for rows to end a page's work once the pipeline has failed;
// never leaves encodePage.
struct Stopped {};

// The page's picture by the row that takes rows as they are drawn, fed them as they come.
void encodePage(Pipeline& p, size_t page) {
  const size_t height = static_cast<size_t>(p.pages[page].height);
  output::PageJob job{
      p.pages[page], *p.how.picture, false, "page " + std::to_string(page), vorpak::threadCount(), {}, {}};
  job.progress = [&p, page, height](size_t done, size_t total) {
    p.encoded(page, height * done / std::max<size_t>(total, 1));
  };
  job.ready = [&p, page](size_t rows) {
    if (!p.awaitRows(page, rows)) throw Stopped{};
    const std::lock_guard hold(p.rows[page].lock);
    return p.rows[page].ready;
  };
  try {
    p.made[page] = p.how.encoder->encode(job);
  } catch (const Stopped&) {
    return;  // the failure that stopped it is the pipeline's, and is carried from there
  }
}

void encodePages(Pipeline& p) {
  try {
    for (size_t page; !p.failed.load() && (page = p.nextPage.fetch_add(1)) < p.pages.size();) {
      encodePage(p, page);
      if (!p.failed.load()) p.pageDone();
    }
  } catch (...) {
    p.fail(std::current_exception());  // carried to the caller of makePages
  }
}

// This thread keeps the bar until every image is drawn and, when the pages are encoded,
// every page encoded: the images drawn (when the bar is loading them), then the share of the
// pages' rows encoded.
void showProgress(Pipeline& p, std::string_view barPrefix, bool loading, bool encoding) {
  uint64_t totalRows = 0;
  for (const vorpak::Canvas& page : p.pages) totalRows += static_cast<uint64_t>(page.height);
  bool compressing = false;
  std::unique_lock hold(p.finishLock);
  const auto over = [&] {
    return p.failed.load() || (encoding ? p.pagesDone == p.pages.size() : p.decoded.load() == p.order.size());
  };
  // A bar shown at once (a large set) is drawn before the first wait: a set that decodes
  // within one redraw interval would otherwise show none.
  if (loading) p.bar.advance(p.decoded.load());
  while (!over()) {
    p.finished.wait_for(hold, ProgressBar::kRedraw, over);
    const size_t decoded = p.decoded.load();
    if (!compressing) {
      if (loading) p.bar.advance(decoded);
      if (decoded < p.order.size() || !encoding) continue;
      if (loading) p.bar.finish();
      p.bar.start(barPrefix, "Compressing", 100, false, ProgressCount::Percent);
      compressing = true;
    }
    uint64_t rowsDone = 0;
    for (size_t page = 0; page < p.pages.size(); ++page) rowsDone += p.encodedRows[page].load();
    p.bar.advance(100 * rowsDone / std::max<uint64_t>(totalRows, 1));
  }
  if (compressing) p.bar.finish();
}

// The places of the sheet's images in the order they are taken, each page's start, and for
// each place the topmost top from it to its page's end.
void orderImages(Pipeline& p) {
  const vorpak::SpriteSheet& sheet = p.sheet;
  p.order.resize(sheet.images.size());
  for (size_t k = 0; k < p.order.size(); ++k) p.order[k] = k;
  const auto place = [&](size_t k) {
    const vorpak::Sprite& image = sheet.images[k];
    return std::pair{sheet.pageOf(image), p.how.overlapping ? int32_t{0} : sheet.pixelTop(image)};
  };
  std::stable_sort(p.order.begin(), p.order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
  for (size_t k = 0, page = 0; page <= sheet.pages.size(); ++page) {
    while (k < p.order.size() && static_cast<size_t>(sheet.pageOf(sheet.images[p.order[k]])) < page) ++k;
    p.pageStart.push_back(k);
  }
  p.topFrom.resize(p.order.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page) {
    const auto height = static_cast<size_t>(p.pages[page].height);
    for (size_t k = p.pageStart[page + 1]; k-- > p.pageStart[page];)
      p.topFrom[k] =
          k + 1 < p.pageStart[page + 1] ? std::min(p.topOf(k, height), p.topFrom[k + 1]) : p.topOf(k, height);
  }
}

}  // namespace

PagesOutcome makePages(const vorpak::SpriteSheet& sheet, const ImagePixels& pixels, const PageMaking& how,
                       const vorpak::ThreadStarter* starter, ProgressBar& bar, std::string_view barPrefix,
                       bool loading) {
  std::vector<vorpak::Canvas> canvases(sheet.pages.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page)
    canvases[page].init(sheet.pages[page].width, sheet.pages[page].height);
  Pipeline p(sheet, pixels, how, canvases, bar);
  p.made.resize(sheet.pages.size());
  p.came.assign(sheet.pixels.size(), 0);
  orderImages(p);
  p.drawn.assign(p.order.size(), 0);
  if (how.overlapping) p.waiting.resize(p.order.size());
  p.encodedRows = std::make_unique<std::atomic<uint64_t>[]>(sheet.pages.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page) {
    p.rows[page].next = p.pageStart[page];
    // Rows above a page's first image (or all, on a page of none) are complete at once.
    p.rows[page].ready = p.pageStart[page] == p.pageStart[page + 1]
                             ? static_cast<size_t>(canvases[page].height)
                             : p.topFrom[p.pageStart[page]];
  }

  const bool encoding = how.encoder != nullptr;
  // Starting a thread costs more than decoding a small image or coding a small page takes: a
  // handful of images on small pages is done on this thread alone, and no more helpers start
  // than there are images.
  size_t pagePixels = 0;
  for (const vorpak::Canvas& canvas : canvases)
    pagePixels += static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height);
  constexpr size_t kThreadsFromImages = 16, kThreadsFromPixels = size_t{1} << 16;
  const bool alone =
      vorpak::threadCount() == 1 || (p.order.size() < kThreadsFromImages && pagePixels < kThreadsFromPixels);
  {
    // With one thread (or none to be had), the images and then the pages in turn, here. The
    // encoders start first: they are the serial part, and the image threads' start (each
    // waited for, about a millisecond apiece) would hold back the first rows.
    vorpak::Helpers encoders(!alone && encoding ? sheet.pages.size() : 0, [&p] { encodePages(p); });
    vorpak::Helpers helpers(
        alone ? 0 : std::min(vorpak::threadCount(), p.order.size()), [&p] { takeImages(p, true); }, starter);
    if (helpers.started() == 0) takeImages(p, false);
    if (encoding && encoders.started() == 0) encodePages(p);
    showProgress(p, barPrefix, loading, encoding);
  }
  if (p.failure) std::rethrow_exception(p.failure);
  if (p.failed.load()) return ImagesMissing{std::move(p.came)};
  for (size_t page = 0; page < canvases.size(); ++page)
    if (!encoding) p.made[page] = std::move(canvases[page]);
  return std::move(p.made);
}

}  // namespace run
