/*
 * Prints a run's progress and results on standard output, keeping in open_ the text whose line has
 * not ended. openText() appends to it, and the methods that complete such a line clear it, so
 * openLine() can give a progress bar the text to repeat. Called in order, drawing(), compressing()
 * and compressed() build one line: "Making image .. compress .. Complete: 1.50 KB" for 1536 bytes.
 */
#include "run/reporter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace run {

namespace {

std::string clockText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

void Reporter::openText(const char* text) {
  if (silent_) return;
  // Standard output may hold back text without a line end; the flush gets it out before a bar
  // writes to the terminal through its own descriptor.
  std::fputs(text, stdout);
  std::fflush(stdout);
  open_ += text;
}

std::string Reporter::openLine() const {
  // When standard output is redirected, its text is not on the terminal, so a bar must not repeat
  // it there.
  return silent_ || isatty(STDOUT_FILENO) != 1 ? std::string() : open_;
}

void Reporter::loading(bool verbose) {
  openText("Loading images .. ");
  if (verbose && !silent_) {
    std::fputc('\n', stdout);
    open_.clear();
  }
}

void Reporter::loaded(const std::string& name) {
  if (silent_) return;
  std::printf("Load %s\n", name.c_str());
  open_.clear();
}

void Reporter::loadedCount(size_t count) {
  if (silent_) return;
  std::printf("Number: %zu\n", count);
  open_.clear();
}

void Reporter::scaling(const std::string& factor) {
  if (silent_) return;
  std::printf("Scale %s ..\n", factor.c_str());
  open_.clear();
}

void Reporter::packing() { openText("Making atlas .. "); }

// Needs at least one page, and a density for each. One 512 x 512 page prints the first line alone;
// one 512 x 256 page also gets a "Page 0" line, because the first line gives only the width.
void Reporter::pages(const std::vector<vorpak::Page>& pages, const std::vector<double>& densities) {
  if (silent_) return;
  open_.clear();
  const vorpak::Page& first = pages.front();
  std::printf("Complete: WIDTH %d, DENSITY %5.2f%%\n", first.width, densities.front());
  if (pages.size() > 1 || first.width != first.height)
    for (size_t k = 0; k < pages.size(); ++k)
      std::printf("    Page %zu: %d x %d, DENSITY %5.2f%%\n", k, pages[k].width, pages[k].height,
                  densities[k]);
  std::fflush(stdout);
}

void Reporter::drawing() { openText("Making image .. "); }

void Reporter::compressing() { openText("compress .. "); }

void Reporter::compressed(size_t bytes) {
  if (silent_) return;
  open_.clear();
  std::printf("Complete: %.2f KB\n", static_cast<double>(bytes) / 1024.0);
  std::fflush(stdout);
}

void Reporter::encodingGpu(std::string_view label) {
  // The label is copied because a string_view need not end in a null; the temporary lives until
  // openText() returns.
  openText(("Encoding " + std::string(label) + " .. ").c_str());
}

void Reporter::quality(double psnr) {
  if (silent_) return;
  // An infinite PSNR means no difference at all, and would otherwise print as "inf dB".
  if (std::isinf(psnr))
    std::printf("    PSNR: exact\n");
  else
    std::printf("    PSNR: %.2f dB\n", psnr);
  std::fflush(stdout);
  open_.clear();
}

void Reporter::savingPicture(std::string_view label) {
  if (!silent_) std::printf("Saving %.*s ..\n", static_cast<int>(label.size()), label.data());
}

void Reporter::file(std::string_view label, const std::string& path) {
  if (silent_) return;
  // The precision bounds the read to the label's own length; the width pads "CSV" with five spaces
  // but never cuts a longer label.
  std::printf("%8.*s: %s\n", static_cast<int>(label.size()), label.data(), path.c_str());
}

void Reporter::magic(int32_t value) {
  if (!silent_) std::printf("%d\n", value);
}

void Reporter::text(const std::string& text) {
  // Written by length, not as a format, so percent signs come out unchanged.
  if (!silent_) std::fwrite(text.data(), 1, text.size(), stdout);
}

void Reporter::upToDate(size_t images, const std::string& manifest) {
  if (silent_) return;
  std::printf("Up to date: %zu images, nothing to do (%s)\n", images, manifest.c_str());
  std::fflush(stdout);
}

void Reporter::watching(const std::string& directory) {
  if (silent_) return;
  std::printf("Watching %s for changes (Ctrl-C ends)\n", directory.c_str());
  std::fflush(stdout);
}

void Reporter::rebuilt(double seconds, size_t images, size_t pages) {
  if (silent_) return;
  std::printf("[%s] Rebuilt in %.2f s: %zu images, %zu %s\n", clockText().c_str(), seconds, images, pages,
              pages == 1 ? "page" : "pages");
  // Flushed so that a reader on a pipe sees the line now, not when the buffer fills.
  std::fflush(stdout);
}

void Reporter::rebuildSkipped(double seconds) {
  if (silent_) return;
  std::printf("[%s] Up to date after %.2f s: nothing to do\n", clockText().c_str(), seconds);
  std::fflush(stdout);
}

void Reporter::rebuildFailed(double seconds) {
  if (silent_) return;
  std::printf("[%s] Rebuild failed after %.2f s\n", clockText().c_str(), seconds);
  std::fflush(stdout);
}

}  // namespace run
