// What a capture costs on the X server of $DISPLAY (bench/capture.sh sets one up and paints it):
//
//   photograph              photograph_screen of the whole screen
//   overlay jpeg            overlay_picture of that photograph
//   photograph+overlay      both, as the capture's start does them
//   finish                  a whole-screen capture_finish: region_pixels, cut_region and
//                           region_picture of the photograph
//   finish noise            the same on random pixels of the screen's size: the PNG is too large,
//                           so this is the worst case, PNG then the JPEG fallback
//
// Each repetition is one run (pass --benchmark_repetitions=N); the aggregates add p95 to the
// mean, median and spread. The finish cases count the picture's kind (png = 1 for PNG, 0 for the
// JPEG fallback) and its encoded size in bytes.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/encode.h"
#include "capture/region.h"
#include "platform/gtk/screen_photo.h"

namespace {

std::string g_display;
amb::ScreenRect g_screen;
amb::RgbaImage g_desktop;  // one photograph of the painted screen, for the finish cases
amb::RgbaImage g_noise;

double p95(const std::vector<double>& runs) {
  std::vector<double> sorted = runs;
  std::sort(sorted.begin(), sorted.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// The bytes a "data:<type>;base64,..." URL carries, and whether they are a PNG.
struct Encoded {
  bool png = false;
  std::size_t bytes = 0;
};

Encoded encoded(const std::string& url) {
  const std::size_t comma = url.find(',');
  const std::size_t base64 = url.size() - comma - 1;
  std::size_t padding = 0;
  while (padding < 2 && url[url.size() - 1 - padding] == '=') ++padding;
  return {url.starts_with("data:image/png;"), base64 / 4 * 3 - padding};
}

amb::RgbaImage noise(std::uint32_t width, std::uint32_t height) {
  amb::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(12345);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint32_t value = random();
    image.pixels[i] = static_cast<std::uint8_t>(value);
    image.pixels[i + 1] = static_cast<std::uint8_t>(value >> 8);
    image.pixels[i + 2] = static_cast<std::uint8_t>(value >> 16);
    image.pixels[i + 3] = 255;
  }
  return image;
}

amb::Result<amb::RgbaImage> photograph() { return amb::photograph_screen(g_display, g_screen); }

void photograph_only(benchmark::State& state) {
  for (auto _ : state) {
    auto photo = photograph();
    if (!photo) return state.SkipWithError(photo.error().c_str());
    benchmark::DoNotOptimize(photo.value().pixels.data());
  }
}

void overlay_only(benchmark::State& state) {
  for (auto _ : state) {
    auto url = amb::overlay_picture(g_desktop);
    if (!url) return state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url.value().data());
  }
}

void photograph_and_overlay(benchmark::State& state) {
  for (auto _ : state) {
    auto photo = photograph();
    if (!photo) return state.SkipWithError(photo.error().c_str());
    auto url = amb::overlay_picture(photo.value());
    if (!url) return state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url.value().data());
  }
}

void finish(benchmark::State& state, const amb::RgbaImage* photo) {
  Encoded last;
  for (auto _ : state) {
    const auto rect = amb::region_pixels({0, 0, 1, 1}, photo->width, photo->height);
    if (!rect) return state.SkipWithError("the whole screen counts as too small");
    auto cut = amb::cut_region(*photo, *rect);
    if (!cut) return state.SkipWithError(cut.error().c_str());
    auto url = amb::region_picture(cut.value());
    if (!url) return state.SkipWithError(url.error().c_str());
    last = encoded(url.value());
  }
  state.counters["png"] = last.png ? 1 : 0;
  state.counters["bytes"] = static_cast<double>(last.bytes);
}

void add(const std::string& name, auto&& run) {
  benchmark::RegisterBenchmark(name.c_str(), run)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("p95", p95);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* display_env = std::getenv("DISPLAY");
  g_display = display_env ? display_env : "";
  Display* display = XOpenDisplay(g_display.empty() ? nullptr : g_display.c_str());
  if (!display) {
    std::fprintf(stderr, "capture_bench: cannot open the display '%s'\n", g_display.c_str());
    return 1;
  }
  const int screen = DefaultScreen(display);
  g_screen = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  const bool shared_memory = XShmQueryExtension(display);
  XCloseDisplay(display);
  std::fprintf(stderr, "capture_bench: display %s, %dx%d, XShm %s\n", g_display.c_str(), g_screen.width,
               g_screen.height, shared_memory ? "available" : "missing");

  auto photo = photograph();
  if (!photo) {
    std::fprintf(stderr, "capture_bench: %s\n", photo.error().c_str());
    return 1;
  }
  g_desktop = std::move(photo.value());
  // A server that lost its painted background (say, it reset when its last client left) shows
  // one flat colour, which PNG packs into almost nothing: that would time the wrong picture.
  const std::vector<std::uint8_t>& pixels = g_desktop.pixels;
  bool flat = true;
  for (std::size_t i = 4; flat && i < pixels.size(); i += 4) flat = std::memcmp(&pixels[i], &pixels[0], 4) == 0;
  if (flat) {
    std::fprintf(stderr, "capture_bench: the screen is one flat colour; paint it first\n");
    return 1;
  }
  g_noise = noise(g_desktop.width, g_desktop.height);

  const std::string size = std::to_string(g_screen.width) + "x" + std::to_string(g_screen.height);
  add(size + "/photograph", photograph_only);
  add(size + "/overlay jpeg", overlay_only);
  add(size + "/photograph+overlay", photograph_and_overlay);
  add(size + "/finish", [](benchmark::State& state) { finish(state, &g_desktop); });
  add(size + "/finish noise", [](benchmark::State& state) { finish(state, &g_noise); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
