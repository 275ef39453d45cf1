// The 3-D page as written (page/page.h) and `vxlview page`: the map's bytes
// come back out of the page exactly, names are escaped, the bare viewer
// carries no map, and the command refuses what it should. What the page
// does in a browser is tested by page_browser_test.js.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "generate/generate.h"
#include "page/page.h"
#include "test_support.h"
#include "vxl/vxl_reader.h"
#include "vxl/vxl_writer.h"

using namespace vxlforge;
using test_support::program_run;
using test_support::read_file_bytes;
using test_support::read_file_text;
using test_support::run_program;

namespace {

namespace fs = std::filesystem;

// The text between `before` and the next `after`; "(missing)" when absent.
std::string between(const std::string& text, const std::string& before, const std::string& after) {
  size_t at = text.find(before);
  if (at == std::string::npos) return "(missing)";
  at += before.size();
  // A missing `after` makes find return npos; the count is then still huge, and substr clamps it,
  // so the result runs to the end of the text.
  return text.substr(at, text.find(after, at) - at);
}

// Gathers six bits per digit and emits a byte as soon as eight are held. For "TWE=": T=19 and W=22
// give 1238 with 12 bits held, and 1238 >> 4 is 77, 'M'; E=4 brings the count from 4 to 10, and
// the next byte is 97, 'a'. The two bits left over are dropped.
std::vector<uint8_t> from_base64(const std::string& text) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    size_t value = digits.find(c);
    if (value == std::string::npos) continue;  // '=' padding
    // Bits already emitted are not masked off: they drift out of the top of the unsigned word, and
    // the uint8_t cast below keeps just the low eight. At most 12 bits still matter here.
    bits = bits << 6 | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return out;
}

// The map bytes a page carries: its map-data element, base64 then inflated.
std::vector<uint8_t> embedded_map(const std::string& page) {
  // The search text stops short of the tag's '>' because attributes may follow the id, so
  // `element` starts inside the opening tag.
  std::string element = between(page, "<script id=\"map-data\"", "</script>");
  // Skips the rest of the opening tag. This relies on '>' being escaped in attribute values. With
  // no map-data element, find gives npos, npos + 1 wraps to 0, and "(missing)" is decoded into
  // bytes that do not inflate.
  std::vector<uint8_t> packed = from_base64(element.substr(element.find('>') + 1));
  // uncompress does not grow its output, so the buffer starts at the largest size a map file may
  // have.
  std::vector<uint8_t> bytes(max_map_file_size);
  uLongf size = bytes.size();
  // `size` goes in as the capacity and comes back as the inflated length, which the resize then
  // uses. A failure returns an empty vector, which cannot equal a real map's bytes.
  if (uncompress(bytes.data(), &size, packed.data(), uLong(packed.size())) != Z_OK) return {};
  bytes.resize(size);
  return bytes;
}

TEST(Page, CarriesTheMapBytesExactlyAndEscapesItsName) {
  std::vector<uint8_t> bytes = encode_map(generate_world(7, {.start_regions = true}));
  // The name holds the four characters that get escaped plus an apostrophe, which stays as it is.
  // The page_map points into `bytes`, so that vector must stay alive and unresized while the page
  // is made.
  page_map map{.name = "a<b>&\"c'.vxl", .bytes = bytes.data(), .size = bytes.size()};
  std::string page = page_html(&map);
  EXPECT_EQ(embedded_map(page), bytes);
  // An unescaped double quote in the name would end the attribute early, and the text found here
  // would be cut short.
  EXPECT_EQ(between(page, "data-name=\"", "\""), "a&lt;b&gt;&amp;&quot;c'.vxl");
  EXPECT_EQ(between(page, "<title>", "</title>"), "a&lt;b&gt;&amp;&quot;c'.vxl \xe2\x80\x94 vxlview 3-D");
  EXPECT_LT(page.size(), size_t(3) << 20);  // a generated map's page stays under 3 MB
  // One page for everything: the markers are filled, the scripts are in.
  EXPECT_EQ(page.find("@@"), std::string::npos);
  EXPECT_NE(page.find("function decode_vxl("), std::string::npos);
  EXPECT_NE(page.find("function vxl_build_faces("), std::string::npos);
}

TEST(Page, BareViewerCarriesNoMap) {
  std::string page = page_html(nullptr);
  EXPECT_EQ(page.find("id=\"map-data\""), std::string::npos);
  EXPECT_EQ(between(page, "<title>", "</title>"), "vxlview 3-D viewer");
  EXPECT_NE(page.find("id=\"file\" type=\"file\""), std::string::npos);
}

// GoogleTest constructs a new fixture object for every test, so files written by one test are not
// there for the next: each must write the maps it reads.
class VxlviewPage : public testing::Test {
 protected:
  program_run run(const std::vector<std::string>& args) { return run_program(VXLVIEW_BIN, args); }
  std::string path(const char* name) const { return (scratch.path() / name).string(); }
  test_support::scratch_dir scratch{"vxlview_page"};
};

TEST_F(VxlviewPage, WritesThePageOfTheFileAndTheBareViewer) {
  std::vector<uint8_t> bytes = encode_map(generate_world(3));
  test_support::write_file_bytes(path("m.vxl"), bytes);
  // The same command in three spellings: the short option after the map, the long option before
  // it, and the long option joined by '='.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"page", path("m.vxl"), "-o", path("m.html")},
        {"page", "--output", path("m.html"), path("m.vxl")}, {"page", "--output=" + path("m.html"), path("m.vxl")}}) {
    // Without this, a run that wrote nothing could pass on the page left by the previous spelling.
    fs::remove(path("m.html"));
    program_run r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // The name expected in the page is the bare file name, although the command was given a full
    // path.
    page_map map{.name = "m.vxl", .bytes = bytes.data(), .size = bytes.size()};
    EXPECT_EQ(read_file_text(path("m.html")), page_html(&map));
  }
  program_run bare = run({"page", "-o", path("viewer.html")});
  ASSERT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(read_file_text(path("viewer.html")), page_html(nullptr));
}

// The app is the bare page where the programs carry the generator; without
// it `vxlview app` writes nothing and names the package to install.
TEST_F(VxlviewPage, AppIsTheBarePageWithTheGeneratorOrNamesThePackage) {
  program_run r = run({"app", "-o", path("app.html")});
  if (page_has_generator()) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string page = read_file_text(path("app.html"));
    EXPECT_EQ(page, page_html(nullptr));
    EXPECT_NE(page.find("<script id=\"module-simd\" type=\"text/plain\">"), std::string::npos);
    EXPECT_NE(page.find("<script id=\"module-scalar\" type=\"text/plain\">"), std::string::npos);
    EXPECT_LE(page.size(), size_t(1500000));  // the app's budget: 1.5 MB
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vxlview: cannot write the app: this vxlview was built without Emscripten: install the package "
                     "emscripten and build again\n");
    EXPECT_FALSE(fs::exists(path("app.html")));
    EXPECT_EQ(page_html(nullptr).find("id=\"module-simd\""), std::string::npos);
  }
  // A map argument is a command line error (2) when the app can be written; without the generator
  // the answer is 1, as for any other `app` run above.
  EXPECT_EQ(run({"app", path("m.vxl"), "-o", path("x.html")}).exit_code, page_has_generator() ? 2 : 1);
}

TEST_F(VxlviewPage, RefusesBadCommandLinesAndBadMapsWithoutWriting) {
  std::vector<uint8_t> bytes = encode_map(generate_world(3));
  test_support::write_file_bytes(path("m.vxl"), bytes);
  test_support::write_file_bytes(path("cut.vxl"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1001));
  test_support::write_file_bytes(path("old.html"), {'o', 'l', 'd'});
  // The link gives the map a second name, so comparing path strings would not notice that the
  // output is the input.
  fs::create_symlink(path("m.vxl"), path("link.html"));
  std::string reader_error = run({"info", path("cut.vxl")}).err;  // "vxlview: bad map: PATH: offset ..."
  // Guards the table below: an empty reader_error would match any output, since errors are
  // compared as prefixes.
  ASSERT_NE(reader_error.find(": offset "), std::string::npos) << reader_error;
  // Code 2 marks a refused command line, including an output that is the input map; code 1 marks a
  // file that could not be read, parsed or written.
  struct case_row {
    std::vector<std::string> args;
    int code;
    std::string error;
  } cases[] = {
      {{"page", path("m.vxl")}, 2, "vxlview: missing option: -o: expected [MAP] -o FILE.html\n"},
      {{"page", path("m.vxl"), "-o"}, 2, "vxlview: missing value: -o: see vxlview --help\n"},
      {{"page", path("m.vxl"), "-o", "-"}, 2,
       "vxlview: not a file name: -: name a file; for standard input or output name /dev/stdin or /dev/stdout\n"},
      {{"page", path("m.vxl"), "--scale", "2", "-o", path("old.html")}, 2,
       "vxlview: unknown option: --scale: see vxlview --help\n"},
      {{"page", path("m.vxl"), path("m.vxl"), "-o", path("old.html")}, 2,
       "vxlview: too many arguments: " + path("m.vxl") + ": expected [MAP] -o FILE.html\n"},
      {{"page", path("m.vxl"), "-o", path("link.html")}, 2,
       "vxlview: cannot write page: " + path("link.html") + ": it is the map being read, " + path("m.vxl") + "\n"},
      {{"page", path("cut.vxl"), "-o", path("old.html")}, 1, reader_error},
      {{"page", path("none.vxl"), "-o", path("old.html")}, 1,
       "vxlview: cannot read map: " + path("none.vxl") + ": No such file or directory\n"},
      {{"page", path("m.vxl"), "-o", path("no/such/dir.html")}, 1,
       "vxlview: cannot write page: " + path("no/such/dir.html") + ": "},
  };
  for (const case_row& c : cases) {
    program_run r = run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.back() << ": " << r.err;
    // Compares just the expected length, so the last row can leave out the system's reason after
    // the path.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    EXPECT_EQ(r.out, "");
  }
  // Checked after all the rows: neither the refused command lines nor the failed reads touched the
  // existing output, and the map was not overwritten through its link.
  EXPECT_EQ(read_file_bytes(path("old.html")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(read_file_bytes(path("m.vxl")), bytes);
}

TEST(VxlseedsPages, NeedAGallery) {
  program_run r = run_program(VXLSEEDS_BIN, {"1", "--pages"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "vxlseeds: bad option: --pages: needs --gallery DIR\n");
}

}  // namespace
