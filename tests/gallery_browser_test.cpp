// The gallery page in a real browser: headless Chromium opens a vxlseeds
// gallery from disk. A copy of index.html with a probe script appended
// reports, once the page has loaded, how many cards it has, how many of
// their thumbnails loaded at 512 x 512, the card order after choosing a sort
// key, and every resource the page fetched. The probe also holds one canary
// picture on an outside address: seeing it in the report and in Chromium's
// network log shows that both would see a request from the page, so that
// finding nothing else there means the page itself made none.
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
window.addEventListener('load', function () {
  function seeds() {
    return Array.prototype.map.call(document.querySelectorAll('figure.card'), function (c) {
      return c.getAttribute('data-seed') + ':' + c.getAttribute('data-water');
    }).join(' ');
  }
  var loaded = 0;
  document.querySelectorAll('figure.card img').forEach(function (img) {
    if (img.complete && img.naturalWidth === 512 && img.naturalHeight === 512) loaded++;
  });
  var written = seeds();
  var key = document.getElementById('sort-key');
  key.value = 'water';
  key.dispatchEvent(new Event('change'));
  var report = document.createElement('pre');
  report.id = 'probe';
  report.textContent = '\ncards ' + document.querySelectorAll('figure.card').length + '\nloaded ' + loaded +
      '\nwritten ' + written + '\nby-water ' + seeds() + '\nresources ' +
      performance.getEntriesByType('resource').map(function (e) { return e.name; }).join(' ') + '\n';
  document.body.appendChild(report);
});
</script>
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

TEST(GalleryBrowser, PageShowsEveryPassingSeedWithItsThumbnailAndFetchesNothingOutside) {
  if (access(chromium_path, X_OK) != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << chromium_path << " is missing; .ci/run installs Debian's chromium";
    GTEST_SKIP() << chromium_path << " is missing (apt-get install chromium)";
  }
  scratch_dir scratch("gallery_browser");
  std::filesystem::path dir = scratch.path() / "g";
  program_run survey = run_program(VXLSEEDS_BIN, {"1-12", "--where", "towers=7", "--gallery", dir.string(), "--json"});
  ASSERT_EQ(survey.exit_code, 0) << survey.err;
  size_t passing = size_t(std::count(survey.out.begin(), survey.out.end(), '\n'));
  ASSERT_GT(passing, 1u);

  std::string page = read_file_text(dir / "index.html");
  size_t body_end = page.rfind("</body>");
  ASSERT_NE(body_end, std::string::npos);
  std::string probe = page.substr(0, body_end) + probe_script + page.substr(body_end);
  test_support::write_file_bytes(dir / "probe.html", std::vector<uint8_t>(probe.begin(), probe.end()));

  std::filesystem::path net_log = scratch.path() / "net.json";
  std::vector<std::string> arguments = {
      "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-default-apps",
      "--user-data-dir=" + (scratch.path() / "profile").string(), "--host-resolver-rules=MAP * ~NOTFOUND",
      "--log-net-log=" + net_log.string(), "--dump-dom", "file://" + (dir / "probe.html").string()};
  if (geteuid() == 0) arguments.insert(arguments.begin(), "--no-sandbox");  // Chromium refuses root otherwise
  program_run browser = run_program(chromium_path, arguments);
  ASSERT_EQ(browser.exit_code, 0) << browser.err;

  const std::string& dom = browser.out;
  EXPECT_EQ(report_value(dom, "cards"), std::to_string(passing)) << dom;
  EXPECT_EQ(report_value(dom, "loaded"), std::to_string(passing));
  EXPECT_EQ(report_value(dom, "resources"), canary_url);
  std::vector<std::string> requests = page_requests(read_file_text(net_log));
  EXPECT_EQ(requests, std::vector<std::string>{canary_url});

  // The cards as written are in seed order; the inline script orders them by water.
  std::vector<std::string> written = words_of(report_value(dom, "written"));
  std::vector<std::string> by_water = words_of(report_value(dom, "by-water"));
  ASSERT_EQ(written.size(), passing);
  ASSERT_EQ(by_water.size(), passing);
  for (size_t i = 1; i < passing; ++i) {
    EXPECT_LT(std::stoi(written[i - 1]), std::stoi(written[i]));
    EXPECT_LE(std::stod(by_water[i - 1].substr(by_water[i - 1].find(':') + 1)),
              std::stod(by_water[i].substr(by_water[i].find(':') + 1)));
  }
  EXPECT_TRUE(std::is_permutation(written.begin(), written.end(), by_water.begin()));
}

}  // namespace
