#include "run/pipeline.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "output/compose.h"
#include "output/picture.h"
#include "pack/pack.h"
#include "platform/error.h"
#include "platform/threads.h"
#include "prepare/prepare.h"

namespace run {

namespace {

// The encoder of the page's picture when it takes rows as they are drawn (the plain deflate
// stream, the optimised PNG's bands) and nothing is done to a page once drawn; else nullptr:
// the page is drawn here and left for its encoder, which needs all of it (palette, WebP,
// bleeding, alignment room).
const output::PictureEncoder* rowsEncoderFor(const vorpak::Options& options) {
  const output::PictureEncoder* picture = output::chosenEncoders(options.picture).front();
  if (options.pack.align > 1 || options.picture.bleed || !picture->rowsAsDrawn) return nullptr;
  return picture;
}

// How far a page is drawn. Its images are drawn in any order, but its rows above the topmost
// image not yet drawn are complete: the decoders take each page's images in order of their top
// rows, and no image reaches above its own top.
struct PageRows {
  std::mutex lock;
  std::condition_variable grown;
  size_t next = 0;   // the first of the page's images (a place in order) not yet drawn
  size_t ready = 0;  // rows complete
};

// What the decoding threads and the page encoders share.
struct Pipeline {
  Pipeline(const std::vector<input::ImageFile>& inputs, const vorpak::SpriteSheet& sheet, PipelinedSheet& out,
           vorpak::Turn turn, ProgressBar& bar)
      : inputs(inputs),
        sheet(sheet),
        pages(out.pages),
        files(out.files),
        turn(turn),
        bar(bar),
        rows(out.pages.size()) {}

  const std::vector<input::ImageFile>& inputs;
  const vorpak::SpriteSheet& sheet;
  std::vector<vorpak::Canvas>& pages;
  std::vector<std::vector<uint8_t>>& files;
  vorpak::Turn turn;
  ProgressBar& bar;
  // Positions in sheet.images: page by page, each from the top down, the order in which the
  // decoders take them (a page's stream then runs ahead of the next page's decoding).
  std::vector<size_t> order;
  std::vector<size_t> pageStart;  // where each page's images begin in order, and the end
  std::vector<uint8_t> drawn;     // by place in order, under its page's lock
  std::vector<PageRows> rows;
  std::atomic<size_t> nextImage{0};
  std::atomic<size_t> nextPage{0};
  std::atomic<bool> failed{false};
  input::QuietDecoding decoding;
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

  void fail() {
    failed.store(true);
    for (PageRows& page : rows) {
      { const std::lock_guard hold(page.lock); }
      page.grown.notify_all();
    }
    { const std::lock_guard hold(finishLock); }
    finished.notify_all();
  }

  // The image at place k is drawn on page: the page's complete rows move down past it and
  // every image drawn before it below.
  void drawnAt(size_t page, size_t k) {
    PageRows& r = rows[page];
    const size_t height = static_cast<size_t>(pages[page].height);
    bool grew = false;
    {
      const std::lock_guard hold(r.lock);
      drawn[k] = 1;
      while (r.next < pageStart[page + 1] && drawn[r.next]) ++r.next;
      const size_t ready = r.next == pageStart[page + 1] ? height : topOf(r.next, height);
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

// Claims the images in order, decodes each, draws it into its page and lets the encoders
// know, until every image is taken or one has failed.
void decodeImages(Pipeline& p) {
  // The encoders are the run's serial part: the decoders give way to them.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  while (!p.failed.load(std::memory_order_relaxed)) {
    const size_t k = p.nextImage.fetch_add(1);
    if (k >= p.order.size()) return;
    const vorpak::Sprite& image = p.sheet.images[p.order[k]];
    vorpak::Pixels pixels;
    // A size other than the header's would mean another layout: the stages in turn then say.
    if (!p.decoding.decode(p.inputs[static_cast<size_t>(image.index)].path, pixels) ||
        pixels.width != image.width || pixels.height != image.height)
      return p.fail();
    const auto page = static_cast<size_t>(p.sheet.pageOf(image));
    output::drawRecord(p.pages[page], p.sheet, image, pixels, p.turn);
    p.drawnAt(page, k);
    if (p.decoded.fetch_add(1) + 1 == p.order.size()) {  // the last: the bar moves on
      { const std::lock_guard hold(p.finishLock); }
      p.finished.notify_all();
    }
  }
}

// The page's picture encoded by its row of the table, fed its rows as they come.
void encodePages(Pipeline& p, const output::PictureEncoder& encoder, const vorpak::PictureOptions& picture) {
  for (size_t page; (page = p.nextPage.fetch_add(1)) < p.pages.size();) {
    try {
      const size_t height = static_cast<size_t>(p.pages[page].height);
      output::PageJob job{p.pages[page],         picture, false, "page " + std::to_string(page),
                          vorpak::threadCount(), {},      {}};
      job.progress = [&p, page, height](size_t done, size_t total) {
        p.encoded(page, height * done / total);
      };
      job.ready = [&p, page](size_t rows) {
        // Ends the page's work; the pipeline has already failed.
        if (!p.awaitRows(page, rows)) vorpak::raise(vorpak::ErrorKind::Enforcement, "pipeline stopped");
        const std::lock_guard hold(p.rows[page].lock);
        return p.rows[page].ready;
      };
      p.files[page] = encoder.encode(job).file;
      if (!p.failed.load()) p.pageDone();
    } catch (...) {
      return p.fail();  // the stages in turn meet it again and report it
    }
  }
}

// This thread keeps the bar until every image is drawn and, when the pages are encoded here,
// every page encoded: the images drawn, then the share of the pages' rows encoded, as the
// stages in turn would show them.
void showProgress(Pipeline& p, std::string_view barPrefix, bool encoding) {
  uint64_t totalRows = 0;
  for (const vorpak::Canvas& page : p.pages) totalRows += static_cast<uint64_t>(page.height);
  bool compressing = false;
  std::unique_lock hold(p.finishLock);
  const auto over = [&] {
    return p.failed.load() || (encoding ? p.pagesDone == p.pages.size() : p.decoded.load() == p.order.size());
  };
  while (!over()) {
    p.finished.wait_for(hold, ProgressBar::kRedraw, over);
    const size_t decoded = p.decoded.load();
    if (!compressing) {
      p.bar.advance(decoded);
      if (decoded < p.order.size() || !encoding) continue;
      p.bar.finish();
      p.bar.start(barPrefix, "Compressing", 100, false, ProgressCount::Percent);
      compressing = true;
    }
    uint64_t rowsDone = 0;
    for (size_t page = 0; page < p.pages.size(); ++page) rowsDone += p.encodedRows[page].load();
    p.bar.advance(100 * rowsDone / std::max<uint64_t>(totalRows, 1));
  }
}

std::optional<PipelinedSheet> pipelineOrGiveUp(const std::vector<input::ImageFile>& files,
                                               const vorpak::Options& options,
                                               const std::vector<vorpak::NamedPivot>& pivots,
                                               vorpak::Turn turn, ProgressBar& bar,
                                               std::string_view barPrefix) {
  if (files.empty()) return std::nullopt;
  PipelinedSheet out;
  vorpak::SpriteSheet& sheet = out.sheet;
  sheet.images.reserve(files.size());
  sheet.pixels.reserve(files.size());
  // The headers read on every core: a few system calls per file, but thousands of files.
  std::vector<std::optional<input::DeclaredSize>> sizes(files.size());
  constexpr size_t kFilesPerJob = 256;
  vorpak::runJobs((files.size() + kFilesPerJob - 1) / kFilesPerJob, vorpak::threadCount(), [&](size_t job) {
    for (size_t k = job * kFilesPerJob; k < std::min(files.size(), (job + 1) * kFilesPerJob); ++k)
      sizes[k] = input::declaredSize(files[k].path);
  });
  for (size_t k = 0; k < files.size(); ++k) {
    if (!sizes[k]) return std::nullopt;
    const auto [width, height] = *sizes[k];
    sheet.images.push_back(input::imageRecord(files[k], width, height, options.pack.padding, k));
    // The pixels as the plain run leaves them once drawn: the size, no bytes.
    sheet.pixels.push_back({width, height, {}});
  }
  prepare::prepareImages(sheet, options.prepare, pivots);
  pack::packImages(sheet, options.pack);

  out.pages.resize(sheet.pages.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page)
    out.pages[page].init(sheet.pages[page].width, sheet.pages[page].height);
  const output::PictureEncoder* encoder = rowsEncoderFor(options);
  if (encoder) out.files.resize(sheet.pages.size());
  Pipeline p(files, sheet, out, turn, bar);
  if (!p.decoding.active()) return std::nullopt;
  p.order.resize(sheet.images.size());
  for (size_t k = 0; k < p.order.size(); ++k) p.order[k] = k;
  const auto place = [&](size_t k) {
    const vorpak::Sprite& image = sheet.images[k];
    return std::pair{sheet.pageOf(image), sheet.pixelTop(image)};
  };
  std::stable_sort(p.order.begin(), p.order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
  for (size_t k = 0, page = 0; page <= sheet.pages.size(); ++page) {
    while (k < p.order.size() && static_cast<size_t>(place(p.order[k]).first) < page) ++k;
    p.pageStart.push_back(k);
  }
  p.drawn.assign(p.order.size(), 0);
  p.encodedRows = std::make_unique<std::atomic<uint64_t>[]>(sheet.pages.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page) {
    p.rows[page].next = p.pageStart[page];
    // Rows above a page's first image (or all, on a page of none) are complete at once.
    p.rows[page].ready = p.pageStart[page] == p.pageStart[page + 1]
                             ? static_cast<size_t>(out.pages[page].height)
                             : p.topOf(p.pageStart[page], static_cast<size_t>(out.pages[page].height));
  }

  {
    vorpak::Helpers decoders(
        vorpak::threadCount(), [&p] { decodeImages(p); }, &input::decoderThreads());
    if (decoders.started() == 0) return std::nullopt;
    // Should anything below throw, the decoders stop before they are waited for.
    struct FailOnExit {
      Pipeline& p;
      bool done = false;
      ~FailOnExit() {
        if (!done) p.fail();
      }
    } guard{p};
    const size_t encoding = encoder ? out.pages.size() : 0;
    vorpak::Helpers encoders(encoding,
                             [&p, encoder, &options] { encodePages(p, *encoder, options.picture); });
    if (encoding > 0 && encoders.started() == 0) return std::nullopt;
    showProgress(p, barPrefix, encoding > 0);
    guard.done = true;
  }
  if (p.failed.load()) return std::nullopt;
  return out;
}

}  // namespace

bool canPipeline(const vorpak::Options& options) {
  const vorpak::PrepareOptions& prepare = options.prepare;
  return vorpak::threadCount() > 1 && !prepare.trimAlpha && prepare.extrude == 0 && !prepare.alias &&
         !prepare.premultiply && prepare.scales.empty() && !prepare.ninePatch && options.pack.padding >= 0 &&
         options.picture.gpuFormats.empty();
}

std::optional<PipelinedSheet> pipelineSheet(const std::vector<input::ImageFile>& files,
                                            const vorpak::Options& options,
                                            const std::vector<vorpak::NamedPivot>& pivots, vorpak::Turn turn,
                                            ProgressBar& bar, std::string_view barPrefix) {
  try {
    return pipelineOrGiveUp(files, options, pivots, turn, bar, barPrefix);
  } catch (...) {
    // A packing failure, a page too large for memory (a header may declare any size), ...:
    // the stages meet it again in their own order, after every image is loaded.
    return std::nullopt;
  }
}

}  // namespace run
