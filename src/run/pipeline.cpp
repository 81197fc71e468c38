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
#include "output/png.h"
#include "pack/pack.h"
#include "platform/threads.h"
#include "prepare/prepare.h"

namespace run {

namespace {

// What the decoding threads and the page compressors share.
struct Pipeline {
  Pipeline(const std::vector<input::ImageFile>& files, const vorpak::SpriteSheet& sheet,
           std::vector<vorpak::Canvas>& pages, vorpak::Turn turn, ProgressBar& bar)
      : files(files), sheet(sheet), pages(pages), turn(turn), bar(bar) {}

  const std::vector<input::ImageFile>& files;
  const vorpak::SpriteSheet& sheet;
  std::vector<vorpak::Canvas>& pages;
  vorpak::Turn turn;
  ProgressBar& bar;
  std::vector<size_t> order;                   // positions in sheet.images: by page, then by top row
  std::vector<size_t> pageStart;               // where each page's records begin in order, and the end
  std::unique_ptr<std::atomic<bool>[]> drawn;  // by place in order
  // The order in which the decoders take the images (places in order): every page's top rows
  // first, then the rows below on every page, so that the pages compress side by side.
  std::vector<size_t> claims;
  // By page: the place in order of the image its compressor waits for, or kNone; a decoder
  // wakes a compressor only for the image it waits for.
  static constexpr size_t kNone = SIZE_MAX;
  std::unique_ptr<std::atomic<size_t>[]> waitingFor;
  std::atomic<size_t> nextImage{0};
  std::atomic<size_t> nextPage{0};
  std::atomic<bool> failed{false};
  std::mutex lock;  // only so that a compressor waiting for rows misses no news
  std::condition_variable news;
  input::QuietDecoding decoding;

  void tell() {
    { const std::lock_guard hold(lock); }
    news.notify_all();
  }
  void fail() {
    failed.store(true);
    tell();
  }
};

// Claims the images in order, decodes each, draws it into its page and lets the compressors
// know, until every image is taken or one has failed.
void decodeImages(Pipeline& p) {
  // The compressors are the run's one serial part: the decoders give way to them.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  while (!p.failed.load(std::memory_order_relaxed)) {
    const size_t claim = p.nextImage.fetch_add(1);
    if (claim >= p.claims.size()) return;
    const size_t k = p.claims[claim];
    const vorpak::Sprite& image = p.sheet.images[p.order[k]];
    vorpak::Pixels pixels;
    // A size other than the header's would mean another layout: the stages in turn then say.
    if (!p.decoding.decode(p.files[static_cast<size_t>(image.index)].path, pixels) ||
        pixels.width != image.width || pixels.height != image.height)
      return p.fail();
    const auto page = static_cast<size_t>(p.sheet.pageOf(image));
    output::drawRecord(p.pages[page], p.sheet, image, pixels, p.turn);
    // Both sides store, then look (sequentially consistent): either the compressor sees this
    // image drawn, or this thread sees it waiting and wakes it.
    p.drawn[k].store(true);
    if (p.waitingFor[page].load() == k) p.tell();
    p.bar.step();
  }
}

// Feeds the page's rows to its zlib stream as the images crossing them are drawn. Rows above
// the topmost image not yet drawn are complete: the images are taken in order of their top rows.
void compressPage(Pipeline& p, size_t page) {
  vorpak::Canvas& canvas = p.pages[page];
  const size_t rowBytes = canvas.rowBytes(), rows = static_cast<size_t>(canvas.height);
  output::ZlibStream stream(rows * rowBytes);
  size_t next = p.pageStart[page];
  const size_t end = p.pageStart[page + 1];
  const auto readyRows = [&] {
    while (next < end && p.drawn[next].load()) ++next;
    if (next == end) return rows;
    const int64_t top = p.sheet.pixelTop(p.sheet.images[p.order[next]]);
    return static_cast<size_t>(std::clamp<int64_t>(top, 0, static_cast<int64_t>(rows)));
  };
  for (size_t fed = 0; fed < rows;) {
    size_t ready = readyRows();
    if (ready == fed) {
      std::unique_lock hold(p.lock);
      // Waits only once it is known to wait for the very image it names (several images may
      // start on one row: the first not drawn is the one the rows wait for).
      p.news.wait(hold, [&] {
        for (;;) {
          if (p.failed.load() || (ready = readyRows()) > fed) return true;
          const size_t image = next;
          p.waitingFor[page].store(image);
          if (!p.drawn[image].load()) return false;
        }
      });
      p.waitingFor[page].store(Pipeline::kNone);
    }
    if (p.failed.load()) return;
    stream.feed({canvas.pixels.data() + fed * rowBytes, (ready - fed) * rowBytes});
    fed = ready;
  }
  canvas.pixels = vorpak::PixelBuffer();  // before the stream is copied out, so never all three at once
  canvas.compressed = stream.bytes();
}

void compressPages(Pipeline& p) {
  for (size_t page; (page = p.nextPage.fetch_add(1)) < p.pages.size();) {
    try {
      compressPage(p, page);
    } catch (...) {
      return p.fail();  // the stages in turn meet it again and report it
    }
  }
}

}  // namespace

bool canPipeline(const vorpak::Options& options) {
  const vorpak::PrepareOptions& prepare = options.prepare;
  return vorpak::threadCount() > 1 && !prepare.trimAlpha && prepare.extrude == 0 && !prepare.alias &&
         !prepare.premultiply && prepare.scales.empty() && !prepare.ninePatch && options.pack.padding >= 0 &&
         options.pack.align == 1 && !output::smallerPicture(options) && !options.picture.bleed &&
         options.picture.gpuFormats.empty();
}

namespace {

std::optional<PipelinedSheet> pipelineOrGiveUp(const std::vector<input::ImageFile>& files,
                                               const vorpak::Options& options,
                                               const std::vector<vorpak::NamedPivot>& pivots,
                                               vorpak::Turn turn, ProgressBar& bar) {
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
  Pipeline p(files, sheet, out.pages, turn, bar);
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
  p.drawn = std::make_unique<std::atomic<bool>[]>(p.order.size());
  p.waitingFor = std::make_unique<std::atomic<size_t>[]>(sheet.pages.size());
  for (size_t page = 0; page < sheet.pages.size(); ++page) p.waitingFor[page].store(Pipeline::kNone);
  // Page by page, each from the top down: a page's stream then runs ahead of the next page's
  // decoding, which keeps the cores busier than pages fed side by side.
  p.claims.resize(p.order.size());
  for (size_t k = 0; k < p.claims.size(); ++k) p.claims[k] = k;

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
    vorpak::Helpers compressors(out.pages.size() - 1, [&p] { compressPages(p); });
    compressPages(p);
    guard.done = true;
  }
  if (p.failed.load()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<PipelinedSheet> pipelineSheet(const std::vector<input::ImageFile>& files,
                                            const vorpak::Options& options,
                                            const std::vector<vorpak::NamedPivot>& pivots, vorpak::Turn turn,
                                            ProgressBar& bar) {
  try {
    return pipelineOrGiveUp(files, options, pivots, turn, bar);
  } catch (...) {
    // A packing failure, a page too large for memory (a header may declare any size), ...:
    // the stages meet it again in their own order, after every image is loaded.
    return std::nullopt;
  }
}

}  // namespace run
