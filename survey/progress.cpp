#include "survey/progress.h"

#include <cstdio>

namespace vxlforge {

// "12s", "22m14s", "3h05m", "52d07h": two units at most.
std::string duration_text(double seconds) {
  uint64_t s = uint64_t(seconds + 0.5);
  char text[48];
  if (s < 60) std::snprintf(text, sizeof text, "%llus", (unsigned long long)s);
  else if (s < 3600) std::snprintf(text, sizeof text, "%llum%02llus", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
  else if (s < 86400) std::snprintf(text, sizeof text, "%lluh%02llum", (unsigned long long)(s / 3600), (unsigned long long)(s / 60 % 60));
  else std::snprintf(text, sizeof text, "%llud%02lluh", (unsigned long long)(s / 86400), (unsigned long long)(s / 3600 % 24));
  return text;
}

// Counts from this size on are shown with a unit, three digits.
constexpr uint64_t large_count = 100000;

// "65536", "1.23M", "4.29G": a count as people read it at a glance.
static std::string count_text(double count) {
  static const char* const units[] = {"", "k", "M", "G", "T"};
  char text[32];
  if (count < double(large_count)) {
    std::snprintf(text, sizeof text, "%.0f", count);
    return text;
  }
  int unit = 0;
  // The limit is 999.5 because "%.0f" would round 999.6 up to "1000": a count of 999600 goes on to
  // 0.9996 and prints as "1.00M".
  while (count >= 999.5 && unit < 4) {
    count /= 1000;
    ++unit;
  }
  std::snprintf(text, sizeof text, count < 9.995 ? "%.2f%s" : count < 99.95 ? "%.1f%s" : "%.0f%s", count, units[unit]);
  return text;
}

std::string progress_text(uint64_t done, uint64_t total, double seconds) {
  // The total picks the form for both counts; being at least large_count, it also keeps the
  // percentage from dividing by zero.
  bool large = total >= large_count;
  std::string line = large ? count_text(double(done)) + "/" + count_text(double(total)) + " seeds"
                           : std::to_string(done) + "/" + std::to_string(total) + " seeds";
  char text[64];
  if (large) {
    std::snprintf(text, sizeof text, " %.1f%%", 100.0 * double(done) / double(total));
    line += text;
  }
  if (done == 0 || seconds <= 0) return line;
  double rate = double(done) / seconds;
  if (rate < 1000) std::snprintf(text, sizeof text, "  %.1f seeds/s", rate);
  else std::snprintf(text, sizeof text, "  %s seeds/s", count_text(rate).c_str());
  line += text;
  // done must not exceed total, or the unsigned difference wraps. With 100 of 400 done in 50
  // seconds the rate is 2, so 300 seeds leave 150 seconds, "2m30s".
  return line + "  " + duration_text(double(total - done) / rate) + " left";
}

void start_progress(progress_line& p, uint64_t total, bool enabled) {
  p.enabled = enabled;
  p.shown = false;
  p.total = total;
  p.start = std::chrono::steady_clock::now();
  p.drawn = p.terminal ? p.start - std::chrono::seconds(1) : p.start;
}

// A whole line every log_every seconds, the first log_every seconds in.
static void log_progress(progress_line& p, uint64_t done) {
  if (p.log_every <= 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - p.drawn < std::chrono::duration<double>(p.log_every)) return;
  p.drawn = now;
  double seconds = std::chrono::duration<double>(now - p.start).count();
  std::fprintf(stderr, "vxlseeds: %s\n", progress_text(done, p.total, seconds).c_str());
  std::fflush(stderr);
}

void update_progress(progress_line& p, uint64_t done) {
  if (!p.enabled) return;
  if (!p.terminal) return log_progress(p, done);
  auto now = std::chrono::steady_clock::now();
  // Until the first seed is done there is no rate to show: wait for it, or a second.
  if (done == 0 && now - p.start < std::chrono::seconds(1)) return;
  if (now - p.drawn < std::chrono::milliseconds(200)) return;
  p.drawn = now;
  double seconds = std::chrono::duration<double>(now - p.start).count();
  std::fprintf(stderr, "\r\033[K%s", progress_text(done, p.total, seconds).c_str());
  std::fflush(stderr);
  p.shown = true;
}

void clear_progress(progress_line& p) {
  if (!p.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  p.shown = false;
  p.drawn = std::chrono::steady_clock::now() - std::chrono::seconds(1);  // redraw at the next update
}

}  // namespace vxlforge
