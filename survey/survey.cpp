#include "survey/survey.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/tool.h"
#include "generate/generate.h"
#include "generate/placement_stage.h"
#include "gallery/gallery.h"
#include "survey/command.h"
#include "survey/progress.h"
#include "survey/runner.h"
#include "shards/shard_file.h"

namespace vxlforge {

// What one worker thread owns and reuses from block to block.
struct survey_worker {
  world w;                         // the layout, or the whole world for a card
  terrain_fields fields;           // the terrain builder's scratch; allocated on first use
  std::vector<uint32_t> seeds;     // the block's seeds
  std::vector<tower_sites> sites;  // their placement
};

// A worker's part of the work; when memory runs out there, what the worker
// holds is given back before the runner leaves the work to the others
// (survey/runner.h).
static void on_worker(survey_worker& own, const std::function<void(survey_worker&)>& run) {
  try {
    run(own);
  } catch (const std::bad_alloc&) {
    own = survey_worker{};
    throw;
  }
}

// How far each seed is generated, worked out once from the request.
struct survey_stages {
  bool terrain = false;                            // a printed, tested or sorted fact needs terrain
  bool count_only = false;                         // passing seeds are counted, never kept (--count to the screen)
  bool regions_tested = false;                     // a placement condition needs the start regions' facts
  int32_t closest_squared = 0;                     // a seed with two sites closer than this fails (0: none)
  std::vector<where_condition> placement_tests;    // the conditions on placement facts, tested first
  uint64_t block = 1;                              // seeds per runner item
  uint64_t blocks = 0;                             // runner items
  uint64_t seeds = 0;                              // seeds in the survey
  double share = 1;                                // of them passing the placement conditions (a sample's)
  double work = 1;                                 // of the placement stage's full work, with early ends (a sample's)
};

// Seeds per block: enough that the runner's own cost per block is small
// against the work, few enough that every job gets blocks to work on and a
// block's results stay small. Seeds that reach the terrain go to the
// workers in batches of up to terrain_batch_limit, whatever block they came
// from.
constexpr uint64_t placement_block_limit = 2048;  // seeds of the placement stage alone
constexpr uint64_t terrain_batch_limit = 4;       // seeds a terrain hand-off carries, at most
constexpr uint64_t blocks_per_job = 8;

bool request_needs_terrain(const survey_request& r, const report_layout& layout) {
  bool terrain = !r.gallery.empty() || (!r.count && layout_stage(layout) == stage_terrain) ||
                 (r.order.key != nullptr && r.order.key->stage == stage_terrain);
  for (const where_condition& c : r.conditions) terrain = terrain || c.key->stage == stage_terrain;
  return terrain;
}

// Rough per-seed costs on one core, for the estimate printed before a long
// survey only: no result depends on them.
// A seed placed in full, by the lanes the path runs (bench/survey and
// placement_bench: about 0.45 us on AVX-512, 0.9 us in AVX2 lanes, 10 us
// seed by seed), rounded up.
static double placement_seed_seconds(noise_path path) {
  if (path == noise_path::avx512 && noise_path_available(noise_path::avx512)) return 0.6e-6;
  if ((path == noise_path::avx2 || path == noise_path::avx512) && noise_path_available(noise_path::avx2)) return 1.2e-6;
  return 12e-6;
}
// A seed's placement costs a fixed part (its seeded stream, its facts) and a
// part for each attempt; the fixed part is about that of 130 attempts (on
// AVX-512, 0.12 us of a seed's 0.46 us at 390 attempts on average).
constexpr double seed_cost_in_attempts = 130;
constexpr double terrain_seed_seconds = 2.5e-3;
constexpr double card_seconds = 0.05;
constexpr double estimate_worth_saying = 600;  // seconds: longer surveys print their estimate

// A sample of the request's seeds spread evenly over the list, with their
// whole placements: the plan's placement share and the estimate's work both
// come from it.
constexpr uint64_t estimate_sample = 4096;
struct placement_sample {
  std::vector<uint32_t> seeds;
  std::vector<tower_sites> sites;
};

static placement_sample sample_placements(const survey_request& r, const survey_stages& st) {
  const size_t n = size_t(std::min(st.seeds, estimate_sample));
  placement_sample s{std::vector<uint32_t>(n), std::vector<tower_sites>(n)};
  for (size_t i = 0; i < n; ++i) s.seeds[i] = seed_pattern(seed_at(r.seeds, uint64_t(i) * (st.seeds / n)));
  generate_placements(s.seeds.data(), n, s.sites.data(), r.path);
  return s;
}

// The share of the request's seeds that pass its placement conditions.
static double placement_share(const survey_stages& st, const placement_sample& s) {
  if (st.placement_tests.empty() || s.seeds.empty()) return 1;
  size_t passing = 0;
  for (size_t i = 0; i < s.seeds.size(); ++i)
    passing += passes(st.placement_tests, placement_facts(s.sites[i], int32_t(s.seeds[i])));
  return double(passing) / double(s.seeds.size());
}

// The share of the placement stage's full work that the request's seeds
// take when a lower bound on the spread ends their placements early: 1
// without one, and on a path that places every seed in full.
static double placement_work(const survey_request& r, const survey_stages& st, const placement_sample& s) {
  if (st.closest_squared == 0 || s.seeds.empty()) return 1;
  std::vector<tower_sites> ended(s.seeds.size());
  generate_placements(s.seeds.data(), s.seeds.size(), ended.data(), r.path, st.closest_squared);
  double whole_cost = 0, ended_cost = 0;
  for (size_t i = 0; i < s.seeds.size(); ++i) {
    whole_cost += seed_cost_in_attempts + s.sites[i].attempts;
    ended_cost += seed_cost_in_attempts + ended[i].attempts;
  }
  return ended_cost / whole_cost;
}

static survey_stages plan_stages(const survey_request& r, const report_layout& layout) {
  survey_stages st;
  st.terrain = request_needs_terrain(r, layout);
  st.count_only = r.count && r.output.empty() && !st.terrain;  // a shard file records every passing seed
  for (const where_condition& c : r.conditions)
    if (c.key->stage != stage_terrain) {
      st.placement_tests.push_back(c);
      st.regions_tested = st.regions_tested || fact_needs_regions(*c.key);
    }
  st.closest_squared = closest_passing_squared(st.placement_tests);
  st.seeds = selected_count(r.seeds);
  const bool sampled = st.seeds > 0 && ((st.terrain && !st.placement_tests.empty()) || st.closest_squared != 0);
  const placement_sample sample = sampled ? sample_placements(r, st) : placement_sample{};
  st.share = st.terrain ? placement_share(st, sample) : 0;
  st.work = placement_work(r, st, sample);
  // With terrain, a block sends about one batch on to it, so that its lines
  // come as soon as the terrain's cost allows: 4 seeds a block when every
  // seed goes on, 2048 when almost none does.
  uint64_t limit = placement_block_limit;
  if (st.terrain && st.share * double(placement_block_limit) > double(terrain_batch_limit))
    limit = std::max<uint64_t>(uint64_t(double(terrain_batch_limit) / st.share), terrain_batch_limit);
  uint64_t even = st.seeds / (blocks_per_job * uint64_t(r.jobs));
  st.block = std::clamp<uint64_t>(even, 1, limit);
  st.blocks = (st.seeds + st.block - 1) / st.block;
  return st;
}

static double estimate_seconds(const survey_request& r, const survey_stages& st) {
  double terrain_seeds = st.terrain ? st.share * double(st.seeds) : 0;
  double cards = r.gallery.empty() ? 0 : r.top != 0 ? std::min(double(r.top), terrain_seeds) : terrain_seeds;
  double work = double(st.seeds) * placement_seed_seconds(r.path) * st.work + terrain_seeds * terrain_seed_seconds +
                cards * card_seconds;
  unsigned cores = std::thread::hardware_concurrency();
  int jobs = cores != 0 && unsigned(r.jobs) > cores ? int(cores) : r.jobs;
  return work / double(jobs);
}

// "vxlseeds: estimated 2h05m for 50000000 seeds (0.41 % of them to the
// terrain stage) on 15 jobs", before a survey of more than ten minutes.
static void say_estimate(const survey_request& r, const survey_stages& st) {
  double seconds = estimate_seconds(r, st);
  if (seconds <= estimate_worth_saying) return;
  std::fprintf(stderr, "vxlseeds: estimated %s%s for %llu seeds", r.top != 0 && r.order.key == nullptr ? "at most " : "",
               duration_text(seconds).c_str(), (unsigned long long)st.seeds);
  if (st.terrain) std::fprintf(stderr, " (%.3g %% of them to the terrain stage)", 100 * st.share);
  std::fprintf(stderr, " on %d jobs\n", r.jobs);
}

// Everything the calling thread keeps while a survey runs.
struct survey_state {
  const survey_request& request;
  report_layout layout;          // the printed fields
  std::FILE* out;
  bool out_is_terminal;          // the progress line shares the screen with the lines
  bool cards_later;              // gallery cards are made after the survey (--sort, --top)
  progress_line progress{};
  gallery_page page{};
  selection chosen{};            // passing seeds for --sort, or the --top cut for later cards
  survey_stages stages{};        // how far each seed is generated
  uint64_t printed = 0;          // lines printed
  uint64_t passed = 0;           // seeds that passed --where
  uint64_t surveyed = 0;         // seeds surveyed (whose blocks were sunk)
  bool to_file = false;          // --output: the lines go to `file`
  shard_file file{};             // the shard file while it is written
  bool sort_on_disk = false;     // --sort without --top or a gallery: records in `sorted`, runs on disk
  sort_runs sorted{};            // those records
  int failure = exit_success;    // set once: the exit code of the first failure
  std::atomic<uint64_t> terrain_builds{0};  // layouts built, by every worker
  survey_tally tally{};          // how the survey's work was split, for request.tally
  bool told_fewer_threads = false;  // the line about running with fewer threads was printed
};

// Once a run, even when quiet: that the work went on with fewer threads than
// asked for, because the system gave no more, or memory for the others ran out.
static void tell_fewer_threads(survey_state& s, const runner_plan& plan, const run_outcome& outcome) {
  const int used = outcome.threads - outcome.retired;
  if (s.told_fewer_threads || (outcome.threads == plan.jobs && outcome.retired == 0)) return;
  s.told_fewer_threads = true;
  clear_progress(s.progress);
  std::fprintf(stderr, "vxlseeds: ran with %d of %d worker threads: %s\n", used > 0 ? used : 1, plan.jobs,
               outcome.retired > 0 ? "memory for the others ran out" : "the system gave no more threads");
}

// Reports the first failure only: "vxlseeds: <what>: <error>", or
// "vxlseeds: <what>" when error is empty.
static void fail_survey(survey_state& s, const char* what, const std::string& error) {
  if (s.failure != exit_success) return;
  s.failure = exit_failure;
  clear_progress(s.progress);
  if (error.empty()) std::fprintf(stderr, "vxlseeds: %s\n", what);
  else std::fprintf(stderr, "vxlseeds: %s: %s\n", what, error.c_str());
}

static bool print_text(survey_state& s, const std::string& text) {
  if (text.empty()) return true;
  if (s.out_is_terminal) clear_progress(s.progress);
  if (std::fputs(text.c_str(), s.out) >= 0 && std::fflush(s.out) == 0) return true;
  if (errno == EPIPE) s.failure = exit_closed_output;
  else fail_survey(s, "cannot write standard output", std::strerror(errno));
  return false;
}

// Prints a passing seed (or adds it to the shard file, with its position in
// the whole request's sequence, --count or not) and, when the cards are made
// as the survey goes, adds its card (`item`: its place in the survey). False
// when the survey must stop.
static bool show_seed(survey_state& s, const seed_facts& facts, uint64_t item) {
  const seed_list& seeds = s.request.seeds;
  if (s.to_file) {
    uint64_t position = seeds.shard_index + item * seeds.shard_count;
    if (!add_shard_record(s.file, position, facts, report_line(s.layout, facts))) {
      fail_survey(s, "cannot write output", s.request.output + ": " + s.file.out.error);
      return false;
    }
  } else if (!s.request.count && !print_text(s, report_line(s.layout, facts))) {
    return false;
  }
  ++s.printed;
  if (!s.request.gallery.empty() && !s.cards_later && !add_gallery_card(s.page, facts, item, true)) {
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
static void write_card_outputs(const world& w, const seed_facts& facts, gallery_files& folder, const survey_request& r,
                               std::string& error) {
  if (write_card_files(w, facts, folder, r.maps, error) && r.pages) write_card_page(w, facts, r.start_regions, folder, error);
}

static runner_plan plan_for(const survey_request& r, uint64_t count, const std::atomic<bool>* interrupt) {
  runner_plan plan;
  plan.count = count;
  plan.jobs = count < uint64_t(r.jobs) ? int(count > 0 ? count : 1) : r.jobs;
  plan.window = 4 * plan.jobs;
  plan.interrupt = interrupt;
  return plan;
}

// One block of seeds on a worker: the placement stage for all of them and
// the placement conditions. A passing seed is done when the request needs no
// terrain; otherwise it waits in result.later for terrain_batch.
static void place_block(survey_state& s, survey_worker& own, uint64_t block, block_result& result) {
  const survey_request& r = s.request;
  const survey_stages& st = s.stages;
  uint64_t first = block * st.block;
  size_t n = size_t(std::min(st.block, st.seeds - first));
  own.seeds.resize(n);
  own.sites.resize(n);
  for (size_t i = 0; i < n; ++i) own.seeds[i] = seed_pattern(seed_at(r.seeds, first + i));
  generate_placements(own.seeds.data(), n, own.sites.data(), r.path, st.closest_squared);
  result.seeds = n;
  std::vector<ranked_facts>& passing = st.terrain ? result.later : result.passed;
  // Most seeds fail: their conditions are tested on the cheapest facts that
  // can decide them, and a passing seed then gets every placement fact.
  for (size_t i = 0; i < n; ++i) {
    const int32_t seed = int32_t(own.seeds[i]);
    seed_facts facts = st.regions_tested ? placement_facts(own.sites[i], seed) : spacing_facts(own.sites[i], seed);
    if (!passes(st.placement_tests, facts)) continue;
    if (st.count_only) ++result.counted;
    else passing.push_back({st.regions_tested ? facts : placement_facts(own.sites[i], seed), first + i});
  }
}

// Seeds that passed the placement conditions, on any worker: each seed's
// layout (terrain and placement) and the remaining conditions. A gallery
// card made now needs the whole world, generated into the same buffers.
static void terrain_batch(survey_state& s, survey_worker& own, const ranked_facts* seeds, size_t n,
                          block_result& result) {
  const survey_request& r = s.request;
  bool cards_now = !r.gallery.empty() && !s.cards_later;
  if (own.fields.height_field.empty()) {
    own.fields = make_terrain_fields();
    own.fields.path = r.path;
  }
  for (size_t i = 0; i < n && result.error.empty(); ++i) {
    seed_facts facts = seeds[i].facts;
    generate_layout(own.w, own.fields, uint32_t(facts.seed));
    s.terrain_builds.fetch_add(1, std::memory_order_relaxed);
    add_terrain_facts(facts, own.w);
    if (!passes(r.conditions, facts)) continue;
    result.passed.push_back({facts, seeds[i].position});
    if (!cards_now) continue;
    generate_world(own.w, uint32_t(facts.seed), card_settings(r));
    write_card_outputs(own.w, facts, s.page.folder, r, result.error);
  }
}

// A seed sorted in bounded memory: for a shard file its record with every
// fact, else its line alone (the sort keeps the key and position).
static bool keep_sorted(survey_state& s, const seed_facts& facts, uint64_t item) {
  const seed_list& seeds = s.request.seeds;
  uint64_t position = seeds.shard_index + item * seeds.shard_count;
  std::string line = report_line(s.layout, facts);
  line.pop_back();
  std::string record = s.to_file ? shard_record_text(position, facts, line) : std::move(line);
  if (add_sorted(s.sorted, s.request.order.key->value(facts), position, record)) return true;
  fail_survey(s, "cannot sort", s.sorted.error);
  return false;
}

// Prints (or adds to the shard file) a record the sort gives back.
static bool show_sorted(survey_state& s, const shard_record& record) {
  if (s.to_file && !add_shard_line(s.file, record.raw)) {
    fail_survey(s, "cannot write output", s.request.output + ": " + s.file.out.error);
    return false;
  }
  if (!s.to_file && !print_text(s, std::string(record.line) + "\n")) return false;
  ++s.printed;
  return true;
}

// Takes one passing seed in survey order; false when the survey must stop.
static bool take_passing(survey_state& s, const ranked_facts& seed) {
  const survey_request& r = s.request;
  ++s.passed;
  if (s.sort_on_disk) return keep_sorted(s, seed.facts, seed.position);
  if (r.order.key != nullptr) {
    offer(s.chosen, seed.facts, seed.position);
    return true;
  }
  if (s.cards_later) offer(s.chosen, seed.facts, seed.position);
  return show_seed(s, seed.facts, seed.position) && (r.top == 0 || s.printed < r.top);
}

// The survey proper; returns whether it was interrupted.
static bool survey_seeds(survey_state& s, std::vector<survey_worker>& workers, const std::atomic<bool>* interrupt) {
  item_work work = [&](int worker, uint64_t block, block_result& result) {
    on_worker(workers[size_t(worker)], [&](survey_worker& own) { place_block(s, own, block, result); });
  };
  batch_work later = [&](int worker, const ranked_facts* seeds, size_t n, block_result& result) {
    on_worker(workers[size_t(worker)], [&](survey_worker& own) { terrain_batch(s, own, seeds, n, result); });
  };
  item_sink sink = [&](uint64_t, block_result& result) {
    if (!result.error.empty()) {
      fail_survey(s, "cannot write gallery", result.error);
      return false;
    }
    for (const ranked_facts& seed : result.passed)
      if (!take_passing(s, seed)) {
        s.surveyed = seed.position + 1;  // stopped at this seed (--top, or the output failed)
        return false;
      }
    s.passed += result.counted;
    s.printed += result.counted;
    s.surveyed += result.seeds;
    return true;
  };
  start_progress(s.progress, s.stages.seeds, s.progress.enabled);
  runner_plan plan = plan_for(s.request, s.stages.blocks, interrupt);
  plan.batch = int(terrain_batch_limit);
  run_outcome outcome = run_ordered(plan, work, sink, [&](uint64_t) { update_progress(s.progress, s.surveyed); }, later);
  tell_fewer_threads(s, plan, outcome);
  s.tally.handoffs = outcome.handoffs;
  s.tally.batches = outcome.batches;
  if (outcome.interrupted) {
    clear_progress(s.progress);
    std::fprintf(stderr, "vxlseeds: interrupted after %llu of %llu seeds\n", (unsigned long long)s.surveyed,
                 (unsigned long long)s.stages.seeds);
  }
  return outcome.interrupted;
}

// "vxlseeds: 4294967296 seeds surveyed, 246149 passed" on standard error.
static void print_summary(const survey_state& s) {
  std::fprintf(stderr, "vxlseeds: %llu %s surveyed, %llu passed", (unsigned long long)s.surveyed,
               s.surveyed == 1 ? "seed" : "seeds", (unsigned long long)s.passed);
  if (s.printed < s.passed && !s.request.count)
    std::fprintf(stderr, ", %llu printed", (unsigned long long)s.printed);
  std::fputs(s.stages.terrain ? "\n" : " (placement stage only)\n", stderr);
}

// The gallery cards of the chosen seeds, generated again in order. Stopped
// by `interrupt`, the chosen seeds whose pictures were not made yet still get
// a card, without pictures, so that the page shows every printed seed.
// Returns whether it was interrupted; counts the cards without pictures.
static bool make_later_cards(survey_state& s, const std::vector<ranked_facts>& cards,
                             std::vector<survey_worker>& workers, const std::atomic<bool>* interrupt,
                             uint64_t& without_pictures) {
  const survey_request& r = s.request;
  item_work work = [&](int worker, uint64_t item, block_result& result) {
    const seed_facts& facts = cards[size_t(item)].facts;
    on_worker(workers[size_t(worker)], [&](survey_worker& own) {
      generate_world(own.w, uint32_t(facts.seed), card_settings(r));
      write_card_outputs(own.w, facts, s.page.folder, r, result.error);
    });
  };
  item_sink sink = [&](uint64_t item, block_result& result) {
    const ranked_facts& card = cards[size_t(item)];
    if (result.error.empty() && add_gallery_card(s.page, card.facts, card.position, true)) return true;
    fail_survey(s, "cannot write gallery", result.error.empty() ? s.page.error : result.error);
    return false;
  };
  start_progress(s.progress, cards.size(), s.progress.enabled);
  const runner_plan plan = plan_for(r, cards.size(), interrupt);
  run_outcome outcome = run_ordered(plan, work, sink, [&](uint64_t done) { update_progress(s.progress, done); });
  tell_fewer_threads(s, plan, outcome);
  if (!outcome.interrupted) return false;
  clear_progress(s.progress);
  std::fprintf(stderr, "vxlseeds: interrupted after %llu of %zu gallery cards\n", (unsigned long long)outcome.sunk,
               cards.size());
  for (size_t k = size_t(outcome.sunk); k < cards.size() && s.failure == exit_success; ++k, ++without_pictures)
    if (!add_gallery_card(s.page, cards[k].facts, cards[k].position, false))
      fail_survey(s, "cannot write gallery", s.page.error);
  return true;
}

static gallery_setup gallery_setup_for(const survey_request& r) {
  gallery_setup setup;
  setup.dir = r.gallery;
  setup.title = r.title;
  setup.request = request_selection(r);
  setup.maps = r.maps;
  setup.pages = r.pages;
  setup.start_regions = r.start_regions;
  setup.sort_key = r.order.key != nullptr ? r.order.key->name : nullptr;
  setup.descending = r.order.descending;
  return setup;
}

// Opens the --output file, its first line naming the request and the shard.
static bool start_shard_file(survey_state& s) {
  const survey_request& r = s.request;
  shard_header header{.version = vxlforge_version,
                      .shard_index = r.seeds.shard_index,
                      .shard_count = r.seeds.shard_count,
                      .seeds = selected_count(r.seeds),
                      .request = r.words};
  s.to_file = open_shard_file(s.file, r.output, header);
  if (!s.to_file) fail_survey(s, "cannot write output", s.request.output + ": " + s.file.out.error);
  return s.to_file;
}

// The survey on its prepared state.
static int survey_all(survey_state& s, const std::atomic<bool>* interrupt) {
  const survey_request& request = s.request;
  if (!request.gallery.empty() && !open_gallery(s.page, gallery_setup_for(request))) {
    fail_survey(s, "cannot write gallery", s.page.error);
    return s.failure;
  }
  if (!request.output.empty() && !start_shard_file(s)) return s.failure;
  if (!request.quiet) say_estimate(request, s.stages);
  std::vector<survey_worker> workers(size_t(request.jobs));
  bool interrupted = false;
  if (s.to_file || print_text(s, request.count ? "" : report_header(s.layout)))
    interrupted = survey_seeds(s, workers, interrupt);
  if (request.count && !s.to_file && s.failure == exit_success) print_text(s, std::to_string(s.printed) + "\n");
  std::vector<ranked_facts> chosen = finish_selection(s.chosen);
  bool sorted_wanted = request.order.key != nullptr && s.failure == exit_success && !(s.to_file && interrupted);
  if (sorted_wanted && s.sort_on_disk &&
      !finish_sorted(s.sorted, [&](const shard_record& record) { return show_sorted(s, record); }) &&
      !s.sorted.error.empty())
    fail_survey(s, "cannot sort", s.sorted.error);
  if (sorted_wanted && !s.sort_on_disk)
    for (const ranked_facts& c : chosen)
      if (!show_seed(s, c.facts, c.position)) break;
  drop_sorted(s.sorted);
  // The cards of what was printed. After a stop during the survey (a
  // signal, or the reader of the lines leaving) they are still made; a
  // second signal ends the program at once, and a stop while they are made
  // leaves the rest without pictures.
  uint64_t without_pictures = 0;
  bool page_ok = s.failure == exit_success || s.failure == exit_closed_output;
  if (s.cards_later && page_ok) {
    chosen.resize(std::min<size_t>(chosen.size(), size_t(s.printed)));
    bool stopped = make_later_cards(s, chosen, workers, interrupted ? nullptr : interrupt, without_pictures);
    interrupted = interrupted || stopped;
  }
  clear_progress(s.progress);
  if (!request.quiet && s.failure == exit_success) print_summary(s);  // a failure says only what failed
  // A page stopped early (Ctrl-C, the reader of the lines left) keeps the cards it has.
  page_ok = s.failure == exit_success || s.failure == exit_closed_output;
  gallery_summary summary{selected_count(request.seeds), s.surveyed, s.passed,
                          interrupted || s.failure == exit_closed_output, without_pictures};
  if (!request.gallery.empty() && !close_gallery(s.page, page_ok, summary))
    fail_survey(s, "cannot write gallery", s.page.error);
  bool file_ok = s.failure == exit_success && !interrupted;
  if (s.to_file && !finish_shard_file(s.file, {.surveyed = s.surveyed, .passed = s.passed}, file_ok) && file_ok)
    fail_survey(s, "cannot write output", s.request.output + ": " + s.file.out.error);
  if (s.failure != exit_success) return s.failure;
  return interrupted ? exit_interrupted : exit_success;
}

// Memory or another resource ran out (in this thread or, rethrown by the
// runner, in a worker's): an open page and an open shard file are dropped, so
// the earlier ones stay, and only the first failure is reported, so a
// worker's failed card and the exhaustion behind it make one line.
static int give_up(survey_state& s, const char* what, const std::string& reason) {
  if (s.page.out.fd >= 0) finish_safe_output(s.page.out, false);
  // The manifest keeps this run's files known to the next one, if memory
  // allows; the line below reports the failure either way.
  std::string ignored;
  try {
    if (!s.page.folder.dir.empty()) finish_gallery_folder(s.page.folder, s.page.used, false, ignored);
  } catch (const std::bad_alloc&) {
  }
  if (s.to_file && s.file.out.fd >= 0) finish_safe_output(s.file.out, false);
  fail_survey(s, what, reason);
  return s.failure;
}

double estimate_survey_seconds(const survey_request& request) {
  return estimate_seconds(request, plan_stages(request, make_report_layout(request.format, request.fields)));
}

int run_survey(const survey_request& request, std::FILE* out, const std::atomic<bool>* interrupt) {
  report_layout layout = make_report_layout(request.format, request.fields);
  survey_stages stages = plan_stages(request, layout);
  survey_state s{.request = request,
                 .layout = layout,
                 .out = out,
                 .out_is_terminal = isatty(fileno(out)) == 1,
                 .cards_later = !request.gallery.empty() && (request.order.key != nullptr || request.top != 0),
                 .stages = stages};
  s.progress.enabled = !request.quiet;
  s.progress.terminal = isatty(STDERR_FILENO) == 1;
  s.progress.log_every = request.progress_seconds;
  s.chosen.order = request.order;
  s.chosen.limit = request.top;
  s.sort_on_disk = request.order.key != nullptr && request.top == 0 && request.gallery.empty();
  bool records_whole = !request.output.empty() && request.order.key != nullptr;  // every fact, for the shard file
  s.sorted = sort_runs{.order = request.order,
                       .key_index = records_whole ? int(request.order.key - fact_keys) : 0,
                       .lines_only = request.output.empty(),
                       .memory = request.memory,
                       .dir = scratch_directory_for(request.output)};
  int code = exit_success;
  try {
    code = survey_all(s, interrupt);
    s.tally.terrain_builds = s.terrain_builds.load();
    if (request.tally != nullptr) *request.tally = s.tally;
  } catch (const std::bad_alloc&) {
    code = give_up(s, "out of memory", "");
  } catch (const std::system_error& failure) {
    code = give_up(s, "out of system resources", failure.code().message());
  }
  drop_sorted(s.sorted);  // the runs go on every way out
  return code;
}

}  // namespace vxlforge
