#include "survey/survey.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "survey/gallery.h"
#include "survey/layout.h"
#include "survey/progress.h"
#include "survey/runner.h"
#include "generate/generate.h"

namespace vxlforge {

// What one worker thread owns and reuses from seed to seed.
struct survey_worker {
  world w;                // the layout, or the whole world for a card
  terrain_fields fields;  // the terrain builder's scratch; allocated on first use
};

// Everything the calling thread keeps while a survey runs.
struct survey_state {
  const survey_request& request;
  std::FILE* out;
  bool out_is_terminal;          // the progress line shares the screen with the lines
  bool cards_later;              // gallery cards are made after the survey (--sort, --top)
  progress_line progress;
  gallery_page page;
  selection chosen;              // passing seeds for --sort, or the --top cut for later cards
  uint64_t printed = 0;          // lines printed
  int failure = survey_exit_ok;  // set once: the exit code of the first failure
};

static void fail_survey(survey_state& s, const char* what, const std::string& error) {
  if (s.failure != survey_exit_ok) return;
  s.failure = survey_exit_failure;
  clear_progress(s.progress);
  std::fprintf(stderr, "vxlseeds: %s: %s\n", what, error.c_str());
}

static bool print_text(survey_state& s, const std::string& text) {
  if (text.empty()) return true;
  if (s.out_is_terminal) clear_progress(s.progress);
  if (std::fputs(text.c_str(), s.out) >= 0 && std::fflush(s.out) == 0) return true;
  if (errno == EPIPE) s.failure = survey_exit_closed_output;
  else fail_survey(s, "cannot write output", std::string("standard output: ") + std::strerror(errno));
  return false;
}

// Prints a passing seed and, when the cards are made as the survey goes, adds
// its card. False when the survey must stop.
static bool show_seed(survey_state& s, const seed_facts& facts) {
  if (!print_text(s, report_line(s.request.format, facts))) return false;
  ++s.printed;
  if (!s.request.gallery.empty() && !s.cards_later && !add_gallery_card(s.page, facts)) {
    fail_survey(s, "cannot write gallery", s.page.error);
    return false;
  }
  return true;
}

// A card's whole world, on the worker's own thread: the workers fill the cores.
static generate_settings card_settings(const survey_request& r) {
  return {.start_regions = r.start_regions, .path = r.path, .threads = 1};
}

// A card's files from its generated world: pictures (and map), then with
// --pages its 3-D page.
static void write_card_outputs(const world& w, const seed_facts& facts, const survey_request& r, std::string& error) {
  if (write_card_files(w, facts, r.gallery, r.maps, error) && r.pages) write_card_page(w, facts, r.gallery, error);
}

static runner_plan plan_for(const survey_request& r, uint64_t count, const std::atomic<bool>* interrupt) {
  runner_plan plan;
  plan.count = count;
  plan.jobs = count < uint64_t(r.jobs) ? int(count > 0 ? count : 1) : r.jobs;
  plan.window = 4 * plan.jobs;
  plan.interrupt = interrupt;
  return plan;
}

// The survey proper; returns whether it was interrupted.
// Facts come from the seed's layout; a card needs the whole world, generated
// into the same buffers.
static bool survey_seeds(survey_state& s, std::vector<survey_worker>& workers, const std::atomic<bool>* interrupt) {
  const survey_request& r = s.request;
  bool cards_now = !r.gallery.empty() && !s.cards_later;
  item_work work = [&](int worker, uint64_t item, seed_result& result) {
    survey_worker& own = workers[size_t(worker)];
    if (own.fields.height_field.empty()) {
      own.fields = make_terrain_fields();
      own.fields.two_threads = false;  // one world per worker thread: the workers fill the cores
      own.fields.path = r.path;
    }
    int64_t value = seed_at(r.seeds, item);
    generate_layout(own.w, own.fields, seed_pattern(value));
    result.facts = compute_facts(own.w, seed_number(value));
    result.passed = passes(r.conditions, result.facts);
    if (!result.passed || !cards_now) return;
    generate_world(own.w, seed_pattern(value), card_settings(r));
    write_card_outputs(own.w, result.facts, r, result.error);
  };
  item_sink sink = [&](uint64_t item, seed_result& result) {
    if (!result.error.empty()) {
      fail_survey(s, "cannot write gallery", result.error);
      return false;
    }
    if (!result.passed) return true;
    if (r.order.key != nullptr) {
      offer(s.chosen, result.facts, item);
      return true;
    }
    if (s.cards_later) offer(s.chosen, result.facts, item);
    return show_seed(s, result.facts) && (r.top == 0 || s.printed < r.top);
  };
  start_progress(s.progress, selected_count(r.seeds), s.progress.enabled);
  run_outcome outcome = run_ordered(plan_for(r, selected_count(r.seeds), interrupt), work, sink,
                                    [&](uint64_t done) { update_progress(s.progress, done); });
  if (outcome.interrupted) {
    clear_progress(s.progress);
    std::fprintf(stderr, "vxlseeds: interrupted after %llu of %llu seeds\n", (unsigned long long)outcome.sunk,
                 (unsigned long long)selected_count(r.seeds));
  }
  return outcome.interrupted;
}

// The gallery cards of the chosen seeds, generated again in order.
static bool make_later_cards(survey_state& s, const std::vector<ranked_facts>& cards,
                             std::vector<survey_worker>& workers, const std::atomic<bool>* interrupt) {
  const survey_request& r = s.request;
  item_work work = [&](int worker, uint64_t item, seed_result& result) {
    world& w = workers[size_t(worker)].w;
    result.facts = cards[size_t(item)].facts;
    generate_world(w, uint32_t(result.facts.seed), card_settings(r));
    write_card_outputs(w, result.facts, r, result.error);
  };
  item_sink sink = [&](uint64_t, seed_result& result) {
    if (result.error.empty() && add_gallery_card(s.page, result.facts)) return true;
    fail_survey(s, "cannot write gallery", result.error.empty() ? s.page.error : result.error);
    return false;
  };
  start_progress(s.progress, cards.size(), s.progress.enabled);
  run_outcome outcome = run_ordered(plan_for(r, cards.size(), interrupt), work, sink,
                                    [&](uint64_t done) { update_progress(s.progress, done); });
  if (outcome.interrupted) {
    clear_progress(s.progress);
    std::fprintf(stderr, "vxlseeds: interrupted after %llu of %zu gallery cards\n",
                 (unsigned long long)outcome.sunk, cards.size());
  }
  return outcome.interrupted;
}

int run_survey(const survey_request& request, std::FILE* out, const std::atomic<bool>* interrupt) {
  survey_state s{request, out, isatty(fileno(out)) == 1,
                 !request.gallery.empty() && (request.order.key != nullptr || request.top != 0), {}, {}, {}};
  s.progress.enabled = !request.quiet && isatty(STDERR_FILENO) == 1;
  s.chosen.order = request.order;
  s.chosen.limit = request.top;
  if (!request.gallery.empty() && !open_gallery(s.page, request.gallery, request.title, request.maps, request.pages)) {
    fail_survey(s, "cannot write gallery", s.page.error);
    return s.failure;
  }
  std::vector<survey_worker> workers(size_t(request.jobs));
  bool interrupted = false;
  if (print_text(s, report_header(request.format))) interrupted = survey_seeds(s, workers, interrupt);
  std::vector<ranked_facts> chosen = finish_selection(s.chosen);
  if (request.order.key != nullptr && s.failure == survey_exit_ok)
    for (const ranked_facts& c : chosen)
      if (!show_seed(s, c.facts)) break;
  if (s.cards_later && s.failure == survey_exit_ok && !interrupted)
    interrupted = make_later_cards(s, chosen, workers, interrupt);
  clear_progress(s.progress);
  // A page stopped early (Ctrl-C, the reader of the lines left) keeps the cards it has.
  bool page_ok = s.failure == survey_exit_ok || s.failure == survey_exit_closed_output;
  if (!request.gallery.empty() && !close_gallery(s.page, page_ok))
    fail_survey(s, "cannot write gallery", s.page.error);
  if (s.failure != survey_exit_ok) return s.failure;
  return interrupted ? survey_exit_interrupted : survey_exit_ok;
}

}  // namespace vxlforge
