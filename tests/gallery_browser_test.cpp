// The gallery page in a real browser: headless Chromium opens a vxlseeds
// gallery from disk. A copy of index.html with a probe script appended
// reports, once the page has loaded, what a person would see: every card's
// command, its facts with their units, its top picture loaded at the size
// shown with the start regions and the towers drawn over it (the overlay
// covering the picture exactly), the isometric view after the switch, and
// the cards left, in order, after setting ranges and a sort key on the
// page; and the page's width against the window's. The probe also holds one
// canary picture on an outside address: seeing it in the report and in
// Chromium's network log shows that both would see a request from the page,
// so that finding nothing else there means the page itself made none.
// The pictures load lazily; the probe asks for every one at once. The
// phone width is a frame 400 pixels wide.
//
// Chromium is Debian's /usr/bin/chromium (.ci/run installs it). Without it
// the test is skipped on a developer's machine and fails under CI.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "test_support.h"

using test_support::program_run;
using test_support::read_file_text;
using test_support::run_program;
using test_support::scratch_dir;

namespace {

const char chromium_path[] = "/usr/bin/chromium";
const char canary_url[] = "http://canary.invalid/probe.png";

const char probe_script[] = R"(<img src="http://canary.invalid/probe.png" alt="">
<script>
window.addEventListener('load', async function () {
  var cards = Array.prototype.slice.call(document.querySelectorAll('article.card'));
  var lines = ['', 'cards ' + cards.length];
  var units = {'water': ' %', 'spread': ' columns', 'ground_max': ' levels', 'blue-nearest_tower': ' columns',
               'green-mean': ' levels', 'balance': ' levels'};
  var faults = [], pictured = 0;
  function near(a, b) { return Math.abs(a - b) < 0.5; }
  // Every picture, loaded at once rather than scrolled to one by one.
  function loaded(img) {
    return new Promise(function (resolve) {
      if (img.complete && img.naturalWidth > 0) return resolve(true);
      img.addEventListener('load', function () { resolve(true); });
      img.addEventListener('error', function () { resolve(false); });
    });
  }
  var pictures = cards.map(function (card) {
    var img = card.querySelector('.view[data-view=top] img');
    img.loading = 'eager';
    return loaded(img);
  });
  var decoded = await Promise.all(pictures);
  cards.forEach(function (card, i) {
    var seed = card.getAttribute('data-seed');
    if (card.querySelector('.command code').textContent !== 'vxlforge -s ' + seed + ' -o seed-' + seed + '.vxl')
      faults.push(seed + ':command');
    for (var key in units) {
      var cell = card.querySelector('.facts tr[data-key="' + key + '"] td');
      if (!cell || !/^[0-9.]+/.test(cell.textContent) || !cell.textContent.endsWith(units[key]))
        faults.push(seed + ':' + key);
    }
    var img = card.querySelector('.view[data-view=top] img');
    var svg = card.querySelector('.view[data-view=top] svg.overlay');
    var a = img.getBoundingClientRect(), b = svg.getBoundingClientRect();
    if (!decoded[i] || img.naturalWidth !== 256 || img.naturalHeight !== 256 || a.width !== 256)
      faults.push(seed + ':picture');
    else if (!near(a.left, b.left) || !near(a.top, b.top) || !near(a.width, b.width) || !near(a.height, b.height))
      faults.push(seed + ':overlay-place');
    else if (svg.querySelectorAll('rect.region.blue').length !== 1 || svg.querySelectorAll('rect.region.green').length !== 1 ||
             svg.querySelectorAll('g.tower').length !== Number(card.getAttribute('data-towers')))
      faults.push(seed + ':overlay');
    else pictured++;
  });
  lines.push('pictured ' + pictured, 'faults ' + faults.join(' '));

  var first = cards[0];
  first.querySelector('button[data-show=iso]').click();
  var iso = first.querySelector('.view[data-view=iso] img');
  await loaded(iso);
  lines.push('iso ' + iso.naturalWidth + 'x' + iso.naturalHeight + ' ' + iso.getBoundingClientRect().width + ' ' +
             first.querySelector('.view[data-view=top]').hidden);

  function setRange(key, bound, value) {
    var input = document.querySelector('#filters input[data-key="' + key + '"][data-bound="' + bound + '"]');
    input.value = value;
    input.dispatchEvent(new Event('input'));
  }
  setRange('water', 'min', '1');
  setRange('water', 'max', '4');
  setRange('spread', 'min', '100');
  var sortKey = document.getElementById('sort-key');
  sortKey.value = 'water';
  sortKey.dispatchEvent(new Event('change'));
  var left = Array.prototype.filter.call(document.querySelectorAll('article.card'), function (c) {
    return !c.hidden && c.getBoundingClientRect().height > 0;
  });
  lines.push('ranged ' + left.map(function (c) { return c.getAttribute('data-seed'); }).join(' '));
  lines.push('mark ' + (left.length ? left[0].querySelector('.mark').textContent : ''));
  // Everything unfolded (the legend, the ranges) must still fit the width.
  document.querySelectorAll('details').forEach(function (d) { d.open = true; });
  var lefts = new Set(left.map(function (c) { return Math.round(c.getBoundingClientRect().left); }));
  lines.push('columns ' + lefts.size, 'width ' + document.documentElement.scrollWidth + ' ' + window.innerWidth);
  lines.push('resources ' + performance.getEntriesByType('resource').map(function (e) {
    return e.name.startsWith('file:') ? 'file' : e.name; }).filter(function (n) { return n !== 'file'; }).join(' '));
  var report = document.createElement('pre');
  report.id = 'probe';
  report.textContent = lines.join('\n') + '\n';
  document.body.appendChild(report);
  if (window.parent !== window) window.parent.postMessage(report.textContent, '*');
});
</script>
)";

// A page that holds the probe page in a frame 400 pixels wide, as a phone
// shows it (Chromium's windows are at least 500 wide), and shows the
// probe's report, which the frame posts to it.
const char phone_page[] = R"(<!DOCTYPE html>
<html><body style="margin:0">
<iframe src="probe.html" style="width:400px;height:900px;border:0"></iframe>
<script>
window.addEventListener('message', function (event) {
  var report = document.createElement('pre');
  report.textContent = event.data;
  document.body.appendChild(report);
});
</script>
</body></html>
)";

// The value after `name` in the probe's report: the rest of its line.
std::string report_value(const std::string& dom, const std::string& name) {
  size_t at = dom.find("\n" + name + " ");
  if (at == std::string::npos) return "(missing " + name + ")";
  at += name.size() + 2;
  return dom.substr(at, dom.find('\n', at) - at);
}

// URLs of the requests in Chromium's network log that a page started:
// Chromium's own background requests have the initiator "not an origin".
std::vector<std::string> page_requests(const std::string& net_log) {
  std::vector<std::string> urls;
  const std::string initiator = "\"initiator\":\"", url = "\"url\":\"";
  for (size_t at = net_log.find(initiator); at != std::string::npos; at = net_log.find(initiator, at + 1)) {
    size_t value = at + initiator.size();
    if (net_log.compare(value, 14, "not an origin\"") == 0) continue;
    // The URL of the same event: its params end before the event's "type".
    size_t end = net_log.find("\"type\":", value), link = net_log.find(url, value);
    if (link == std::string::npos || link > end) continue;
    link += url.size();
    urls.push_back(net_log.substr(link, net_log.find('"', link) - link));
  }
  return urls;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Runs Chromium on the probe page at the given window size; returns the
// dumped page, and writes the network log to `net_log`.
program_run open_in_chromium(const std::filesystem::path& page, const std::filesystem::path& profile,
                             const std::filesystem::path& net_log, const std::string& window) {
  std::vector<std::string> arguments = {
      "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-default-apps", "--hide-scrollbars",
      "--user-data-dir=" + profile.string(), "--host-resolver-rules=MAP * ~NOTFOUND",
      "--window-size=" + window, "--virtual-time-budget=10000",
      "--log-net-log=" + net_log.string(), "--dump-dom", "file://" + page.string()};
  if (geteuid() == 0) arguments.insert(arguments.begin(), "--no-sandbox");  // Chromium refuses root otherwise
  return run_program(chromium_path, arguments);
}

std::vector<std::string> seeds_of_json(const std::string& lines) {
  std::vector<std::string> seeds;
  for (const std::string& line : words_of(lines)) seeds.push_back(line.substr(8, line.find(',') - 8));
  return seeds;
}

TEST(GalleryBrowser, CardsShowCommandsFactsAndMarkedPicturesRangesMatchWhereAndNothingIsFetched) {
  if (access(chromium_path, X_OK) != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << chromium_path << " is missing; .ci/run installs Debian's chromium";
    GTEST_SKIP() << chromium_path << " is missing (apt-get install chromium)";
  }
  scratch_dir scratch("gallery_browser");
  std::filesystem::path dir = scratch.path() / "g";
  program_run survey = run_program(VXLSEEDS_BIN, {"1-24", "--gallery", dir.string(), "--json", "-q"});
  ASSERT_EQ(survey.exit_code, 0) << survey.err;
  ASSERT_EQ(words_of(survey.out).size(), 24u);
  // The same ranges as --where, sorted as on the page.
  program_run where = run_program(VXLSEEDS_BIN, {"1-24", "--where", "water>=0.01", "--where", "water<=0.04", "--where",
                                                 "spread>=100", "--sort", "water", "--json", "-q"});
  ASSERT_EQ(where.exit_code, 0) << where.err;
  std::vector<std::string> expected = seeds_of_json(where.out);
  ASSERT_GT(expected.size(), 1u);
  ASSERT_LT(expected.size(), 24u);

  std::string page = read_file_text(dir / "index.html");
  size_t body_end = page.rfind("</body>");
  ASSERT_NE(body_end, std::string::npos);
  std::string probe = page.substr(0, body_end) + probe_script + page.substr(body_end);
  test_support::write_file_bytes(dir / "probe.html", std::vector<uint8_t>(probe.begin(), probe.end()));

  std::filesystem::path net_log = scratch.path() / "net.json";
  program_run desktop = open_in_chromium(dir / "probe.html", scratch.path() / "profile", net_log, "1280,900");
  ASSERT_EQ(desktop.exit_code, 0) << desktop.err;
  const std::string& dom = desktop.out;
  EXPECT_EQ(report_value(dom, "cards"), "24") << dom.substr(std::min(dom.size(), dom.rfind("</main>")));
  EXPECT_EQ(report_value(dom, "pictured"), "24");
  EXPECT_EQ(report_value(dom, "faults"), "");
  EXPECT_EQ(report_value(dom, "iso"), "256x144 256 true");
  EXPECT_EQ(words_of(report_value(dom, "ranged")), expected);
  EXPECT_EQ(report_value(dom, "mark"), "1st by Water, lowest first");
  EXPECT_GT(std::stoi(report_value(dom, "columns")), 1);
  EXPECT_EQ(report_value(dom, "resources"), canary_url);
  EXPECT_EQ(page_requests(read_file_text(net_log)), std::vector<std::string>{canary_url});

  // At phone width: one column and nothing wider than the window.
  test_support::write_file_bytes(dir / "phone.html", std::vector<uint8_t>(phone_page, phone_page + sizeof phone_page - 1));
  program_run phone = open_in_chromium(dir / "phone.html", scratch.path() / "profile-phone",
                                       scratch.path() / "net-phone.json", "1280,900");
  ASSERT_EQ(phone.exit_code, 0) << phone.err;
  EXPECT_EQ(report_value(phone.out, "columns"), "1");
  EXPECT_EQ(report_value(phone.out, "width"), "400 400");
  EXPECT_EQ(report_value(phone.out, "faults"), "");
  EXPECT_EQ(words_of(report_value(phone.out, "ranged")), expected);
}

}  // namespace
