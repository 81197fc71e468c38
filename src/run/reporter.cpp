#include "run/reporter.h"

#include <cstdio>

namespace vorpak_main {

namespace {

void flushed(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

void Reporter::loading(bool verbose) {
  flushed("Loading images .. ");
  if (verbose) std::fputc('\n', stdout);
}

void Reporter::loaded(const std::string& name) { std::printf("Load %s\n", name.c_str()); }

void Reporter::loadedCount(size_t count) { std::printf("Number: %zu\n", count); }

void Reporter::packing() { flushed("Making atlas .. "); }

void Reporter::pages(const std::vector<vorpak::Page>& pages, const std::vector<double>& densities) {
  const vorpak::Page& first = pages.front();
  std::printf("Complete: WIDTH %d, DENSITY %5.2f%%\n", first.width, densities.front());
  if (pages.size() > 1 || first.width != first.height)
    for (size_t k = 0; k < pages.size(); ++k)
      std::printf("    Page %zu: %d x %d, DENSITY %5.2f%%\n", k, pages[k].width, pages[k].height,
                  densities[k]);
  std::fflush(stdout);
}

void Reporter::drawing() { flushed("Making image .. "); }

void Reporter::compressing() { flushed("compress .. "); }

void Reporter::compressed(size_t bytes) {
  std::printf("Complete: %.2f KB\n", static_cast<double>(bytes) / 1024.0);
  std::fflush(stdout);
}

void Reporter::savingPicture() { std::printf("Saving PNG ..\n"); }

void Reporter::file(std::string_view label, const std::string& path) {
  std::printf("%8.*s: %s\n", static_cast<int>(label.size()), label.data(), path.c_str());
}

void Reporter::magic(int32_t value) { std::printf("%d\n", value); }

void Reporter::text(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace vorpak_main
