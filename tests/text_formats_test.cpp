// The XML and CSS data files and the files written from user templates: their escapes, their
// exact text, what they refuse before any file exists, and the shipped json-hash template,
// which must give json-hash's file byte for byte. tests/consumer_test.cpp loads them in the
// engines and the browser.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/cli.h"
#include "formats/escape.h"
#include "formats/format.h"
#include "platform/error.h"
#include "support/fixtures.h"
#include "support/sprite_folder.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::TempDir;

// Built from the source root the build passes in, because the runs below work in temporary
// directories and a relative path would not reach the template from there.
const fs::path kHashTemplate = fs::path(VORPAK_SOURCE_ROOT) / "examples/templates/json-hash.json.mustache";

// A w x h image with a transparent margin of one pixel on the left and two at the top.
fixtures::Bytes marginImage(int w, int h, uint8_t seed) {
  // The pattern supplies the colours and the alpha; the loop then clears alpha alone, so the
  // margin keeps its colours and a trim has to judge by alpha. Pixel (x, y) has its alpha at (y *
  // w + x) * 4 + 3: in a 5 x 4 image, (1, 2) is the first pixel outside the margin and its alpha,
  // byte 47, is left as it was.
  fixtures::Bytes rgba = fixtures::patternRgba(w, h, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x < 1 || y < 2) rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = 0;
  return rgba;
}

// Writes images named names into dir/art: the first 4 x 12 (tall, so turned when allowed), the
// others 5 x 4, each with the margin of marginImage.
fs::path writeArt(const TempDir& dir, const std::vector<std::string>& names) {
  // Size goes by position in names, not by alphabet: whichever name a test lists first becomes the
  // tall image. With the margin off, the tall one leaves 3 x 10 and each other one 4 x 2, both
  // from (1, 2), and the trim expectations in this file rest on those numbers.
  const fs::path art = dir / "art";
  fs::create_directories(art);
  for (size_t k = 0; k < names.size(); ++k) {
    const int w = k == 0 ? 4 : 5, h = k == 0 ? 12 : 4;
    // Seeds step by 30 (0, 30, 60 and so on), so the equally sized images of one test are made
    // from different seeds.
    fixtures::writeFile(art / names[k], fixtures::makeRgbaPng(w, h, marginImage(w, h, uint8_t(k * 30))));
  }
  return art;
}

// Lists one level only, with folders among the names, so a test can compare the result with
// exactly what it put there itself. Directory iteration has no defined order, hence the sort.
std::vector<std::string> outputFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses the JSON library as the reference for the project's own escaping: every ASCII character but
// NUL in one string, then two- and four-byte UTF-8, then the empty string.
TEST(TextEscapes, JsonStringIsWhatNlohmannWrites) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  for (const std::string& text : {all, std::string("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), std::string()}) {
    const std::string dumped = nlohmann::json(text).dump(-1, ' ', false);
    // jsonString returns the text without its surrounding quotes, so they are put on here before
    // the two are compared.
    EXPECT_EQ(dumped, std::string(1, '"').append(formats::jsonString(text)).append(1, '"'));
  }
}

TEST(TextEscapes, XmlAndCssTables) {
  // Tab, line feed and carriage return must become character references: an XML parser turns them
  // into spaces when they stand raw in an attribute, and the name read back would differ from the
  // file's. Non-ASCII UTF-8 passes through unchanged.
  const std::vector<std::pair<std::string, std::string>> xml = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tline\ncr\r", "tab&#9;line&#10;cr&#13;"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [in, out] : xml) EXPECT_EQ(formats::xmlAttribute(in), out) << in;
  // An empty result means the name can be held. Tab and line feed are legal XML characters and
  // pass, since xmlAttribute can write them as references; the bell character has no legal form in
  // XML 1.0, not even as a reference.
  EXPECT_EQ(formats::xmlFault("ok\t\n.png"), "");
  EXPECT_NE(formats::xmlFault("bell\x07.png"), "");
  EXPECT_NE(formats::xmlFault("\xEF\xBF\xBE"), "") << "U+FFFE is no XML character";
  EXPECT_NE(formats::xmlFault("\xC3"), "") << "cut UTF-8";

  // CSSOM's serialization of an identifier.
  const std::vector<std::pair<std::string, std::string>> css = {
      {"walk_01", "walk_01"}, {"1up", "\\31 up"}, {"-2x", "-\\32 x"},
      {"-", "\\-"},           {"--x", "--x"},     {"hero/walk", "hero\\/walk"},
      {"a.b", "a\\.b"},       {"a\"b", "a\\\"b"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"x\x7f", "x\\7f "},
  };
  // A digit at the start, or after a single leading hyphen, is written as its hexadecimal code and
  // a space: `1' is 0x31, so 1up becomes \31 up. The space ends the code and is no part of the
  // name. A lone hyphen needs a backslash, while two leading hyphens are a valid start.
  for (const auto& [in, out] : css) EXPECT_EQ(formats::cssIdentifier(in), out) << in;
  // The space after \a matters: without it the following d would be read as another hexadecimal
  // digit, giving the character U+00AD in place of a line feed and a d.
  EXPECT_EQ(formats::cssString("a\"b\\c\nd"), "a\\\"b\\\\c\\a d");
}

TEST(XmlFormat, SubTexturesWithTrimAndEscapedNames) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"tall.png", "a&b <c> \"q\" 'x'.png"});
  // -n keeps the images unturned, so width and height in the XML stay in the image's own order.
  // The awkward name is second in the list and so belongs to a 5 x 4 image.
  const auto run = runVorpak({"--format", "xml", "-n", "--trim", "--name", "s", art.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n     XML: s.xml\n"), std::string::npos) << run.out;
  const std::string xml = fixtures::readText(dir / "s.xml");
  // 5 x 4 with a 1-pixel left and 2-pixel top margin: 4 x 2 kept, from (1, 2).
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("\t<SubTexture name=\"a&amp;b &lt;c&gt; &quot;q&quot; &apos;x&apos;.png\" x=\"[0-9]+\" "
                      "y=\"[0-9]+\" width=\"4\" height=\"2\" frameX=\"-1\" frameY=\"-2\" frameWidth=\"5\" "
                      "frameHeight=\"4\"/>\n")))
      << xml;
  // Compares everything before the first SubTexture, so the declaration and the root element must
  // match exactly with nothing extra between them. The entries themselves are searched for by
  // pattern because where the packer puts them is not the subject here.
  EXPECT_EQ(
      xml.substr(0, xml.find("\t<SubTexture")),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TextureAtlas imagePath=\"s_atlas.png\" width=\"16\" "
      "height=\"16\">\n");
  EXPECT_NE(xml.find("name=\"tall.png\""), std::string::npos);
  EXPECT_TRUE(xml.ends_with("/>\n</TextureAtlas>\n"));

  // Untrimmed images carry no frame attributes.
  const auto plain = runVorpak({"--format", "xml", "-n", "--name", "p", art.string()}, dir.path());
  // The same folder is run again without --trim and under another stem, so p.xml is this run's own
  // output and cannot be mistaken for the trimmed s.xml.
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(fixtures::readText(dir / "p.xml").find("frameX"), std::string::npos);
}

// Refusals, each before any file is written: a name the format cannot hold, two images CSS
// cannot tell apart. (Turning allowed is no refusal: the run turns none; turning_test.cpp.)
TEST(XmlAndCss, RefuseWhatTheyCannotHold) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> args;
    // Left empty for the case of clashing names, whose message is filled in where the run is
    // checked.
    std::string message;
  };
  // In the clash case a.png and a.bmp both reduce to `a'. The third file, a.bmp.png, loses only
  // its last extension and reduces to `a.bmp', so it must not be named in the message.
  const std::vector<Case> cases = {
      {{"bell\x07.png"},
       {"--format", "xml", "-n"},
       "Image name `bell\x07.png' holds a character XML cannot hold: format xml cannot hold it"},
      {{"two words.png"},
       {"--format", "css", "-n"},
       "Image name `two words.png' holds white space or a control character, which an HTML class cannot: "
       "format css cannot hold it"},
      {{"a.png", "a.bmp.png", "a.bmp"}, {"--format", "css", "-n"}, ""},
      // Browsers draw CSS backgrounds as straight alpha: premultiplied edges would come out dark.
      {{"a.png"},
       {"--format", "json-hash,css", "-n", "--premultiply"},
       "Format css cannot use --premultiply: browsers draw CSS backgrounds as straight alpha, so "
       "semi-transparent pixels would come out dark; make the CSS in a run without --premultiply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    // Each case gets a directory of its own, since the check at the end lists all that the
    // directory holds and files of an earlier case would spoil it.
    TempDir dir;
    // The first name goes through writeArt; the others are written as single pixels, in the
    // encoding their extension calls for, because only their names matter to the refusal.
    fs::path art = writeArt(dir, {c.names.front()});
    for (size_t k = 1; k < c.names.size(); ++k)
      if (c.names[k].ends_with(".bmp"))
        fixtures::writeFile(art / c.names[k], fixtures::makeBmp24(1, 1, {1, 2, 3}));
      else
        fixtures::writeFile(art / c.names[k], fixtures::makeRgbaPng(1, 1, {1, 2, 3, 4}));
    std::vector<std::string> args = c.args;
    args.push_back(art.string());
    const auto run = runVorpak(args, dir.path());
    EXPECT_EQ(run.status, 1);
    const std::string expected =
        c.message.empty()
            ? "Images `a.bmp' and `a.png' are both `a' in format css, which cannot tell them apart"
            : c.message;
    EXPECT_NE(run.err.find(expected + "\n"), std::string::npos) << run.err;
    // Equality with the input folder alone proves more than a missing data file would: a picture
    // written before the refusal would show up here too.
    EXPECT_EQ(outputFiles(dir.path()), std::vector<std::string>{"art"}) << "nothing written";
  }
}

// With trimming, a class must still take up the image's original box. The padding gives back what
// was cut: the tall image is 1 + 3 + 0 = 4 wide and 2 + 10 + 0 = 12 high. The small page limit
// spreads the five images over several pictures, so the page each class names can be checked as
// well.
TEST(CssFormat, ClassesKeepTheUntrimmedBoxOnEveryPage) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"1st.png", "b.png", "c.png", "d.png"});
  // The image in this subfolder is found only because the run has --recursive, and its class name
  // then holds a slash that needs escaping.
  fs::create_directories(art / "ui");
  fixtures::writeFile(art / "ui/ok.png", fixtures::makeRgbaPng(5, 4, marginImage(5, 4, 99)));
  const auto run = runVorpak({"--format", "css", "-n", "--trim", "--recursive", "--packer", "maxrects",
                              "--size", "any", "--max-size", "12", "--name", "s", art.string()},
                             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Makes sure the limit of 12 really gave a second page; with one page the check at the end of
  // the test would have nothing to tell apart.
  ASSERT_TRUE(fs::exists(dir / "s_atlas_1.png")) << run.out;
  const std::string css = fixtures::readText(dir / "s.css");
  // Groups: 1 the class name, 2 and 3 the kept width and height, 4 to 7 the padding (top, right,
  // bottom, left), 8 the page number as one digit, 9 and 10 the position. The name may hold spaces
  // inside, as \31 st does, but its last character may not be one, which keeps the space before
  // the brace out of it.
  const std::regex rule(
      "\\.([^{]*[^ {]) \\{ display: inline-block; box-sizing: content-box; width: (\\d+)px; height: "
      "(\\d+)px; "
      "padding: (\\S+) (\\S+) (\\S+) (\\S+); background: url\\(\"s_atlas_(\\d)\\.png\"\\) (\\S+) (\\S+) "
      "no-repeat; background-origin: content-box; background-clip: content-box; \\}\n");
  std::map<std::string, std::vector<std::string>> rules;
  // Groups 2 to 8 become fields 0 to 6, so field 6 is the page. The position is matched for its
  // form and then dropped. The expectations below put each rule's own field 6 into the expected
  // list, which leaves the choice of page to the packer.
  for (auto it = std::sregex_iterator(css.begin(), css.end(), rule); it != std::sregex_iterator(); ++it)
    rules[(*it)[1]] = {(*it)[2], (*it)[3], (*it)[4], (*it)[5], (*it)[6], (*it)[7], (*it)[8]};
  // A rule that departs from the pattern anywhere is not matched at all, so the count is what
  // catches a malformed one.
  ASSERT_EQ(rules.size(), 5u) << css;
  // The tall 4 x 12 image keeps 3 x 10 from (1, 2): padding top 2, right 0, bottom 0, left 1.
  EXPECT_EQ(rules["\\31 st"],
            (std::vector<std::string>{"3", "10", "2px", "0", "0", "1px", rules["\\31 st"][6]}));
  EXPECT_EQ(rules["ui\\/ok"],
            (std::vector<std::string>{"4", "2", "2px", "0", "0", "1px", rules["ui\\/ok"][6]}));
  // A set keeps each page number once, so more than one entry means that classes refer to
  // different pictures.
  std::set<std::string> pages;
  for (const auto& [name, fields] : rules) pages.insert(fields[6]);
  EXPECT_GT(pages.size(), 1u) << "classes point at the picture of their own page";
}

TEST(Templates, JsonHashTemplateGivesJsonHashByteForByte) {
  // Names that need care in JSON (a quote, a backslash, a tab), UTF-8 that must stay as it is, and
  // &, < and >, which mustache's usual HTML escaping would alter but JSON leaves alone. The first
  // name is again the tall image.
  const std::vector<std::string> names = {"tall \"q\".png",
                                          "back\\slash\ttab.png",
                                          "\xC3\xA9t\xC3\xA9.png",
                                          "x&<y>.png",
                                          "e1.png",
                                          "e2.png",
                                          "e3.png",
                                          "e4.png"};
  // Plain packing with turns allowed, trimming without padding, trimming over several pages, and
  // trimming with duplicates shared and subfolders read. The third entry is recognised further
  // down by having seven words, so changing the number of words in any entry has to take that
  // check into account.
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"--trim", "-p", "0"},
      {"--trim", "--packer", "maxrects", "--size", "any", "--max-size", "12"},
      {"--trim", "--alias", "--recursive", "--sort", "name"},
  };
  for (const auto& options : runs) {
    SCOPED_TRACE(testing::PrintToString(options));
    TempDir dir;
    const fs::path art = writeArt(dir, names);
    fs::create_directories(art / "sub");
    // An exact copy in a subfolder: only the run with --recursive reads it, and there --alias has
    // a duplicate to work on. The space in its name is tested along the way.
    fs::copy_file(art / "e1.png", art / "sub/e1 copy.png");
    std::vector<std::string> args = {"--format", "json-hash", "--template", kHashTemplate.string(),
                                     "--name",   "s"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(art.string());
    const auto run = runVorpak(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    int compared = 0;
    // A run with one page writes its data without a suffix, a run with several adds _0, _1 and so
    // on. All four spellings are tried and those the run did not write are passed over.
    for (const std::string page : {"", "_0", "_1", "_2"}) {
      if (!fs::exists(dir / ("s" + page + ".json"))) continue;
      const std::string made = fixtures::readText(dir / ("s_json-hash" + page + ".json"));
      EXPECT_EQ(made, fixtures::readText(dir / ("s" + page + ".json"))) << page;
      // The run's report must name each template output as well, not just write it.
      EXPECT_NE(run.out.find("TEMPLATE: s_json-hash" + page + ".json\n"), std::string::npos) << run.out;
      ++compared;
    }
    EXPECT_EQ(compared > 1, options.size() == 7) << "several pages exactly when a page limit is given";
    // Done once, in the entry without options, where neither trimming nor a page limit plays a
    // part. The folder is given as the relative name none, and both outputs take their stem from
    // it.
    if (options.empty()) {
      // An empty folder too: "frames": {}.
      fs::create_directories(dir / "none");
      ASSERT_EQ(runVorpak({"--format", "json-hash", "--template", kHashTemplate.string(), "none"}, dir.path())
                    .status,
                0);
      EXPECT_EQ(fixtures::readText(dir / "none_json-hash.json"), fixtures::readText(dir / "none.json"));
      EXPECT_NE(fixtures::readText(dir / "s.json").find("\"rotated\": true"), std::string::npos)
          << "the tall image is turned, so both spellings of rotated are compared";
    }
  }
}

void writeText(const fs::path& path, const std::string& text) {
  fixtures::writeFile(path, fixtures::Bytes(text.begin(), text.end()));
}

// Bad templates stop the run before any file is written; names a misspelt field wherever it is.
TEST(Templates, FaultsStopTheRunBeforeAnyFile) {
  // In message, `T' stands for the template's path, which is known only once the case has its
  // temporary directory; it is replaced before the comparison.
  struct Case {
    std::string file, text, message;
  };
  const std::vector<Case> cases = {
      {"a.json.mustache", "{\n{{#frames}}\n{{/frames}}\n{{name\n", "Template `T' line 4: Unclosed tag"},
      {"a.json.mustache", "{{#frames}}\n{{name}}\n", "Template `T' line 1: Unclosed section \"frames\""},
      {"a.json.mustache", "x\n{{/frames}}\n", "Template `T' line 2: Unopened section \"frames\""},
      {"a.txt", "{{#frames}}\n{{nmae}}\n{{/frames}}\n",
       "Template `T' line 2: `nmae' is no field (the README lists the fields a template can use)"},
      // Inside a section this run's data never enters (nothing is trimmed or turned).
      {"a.txt", "{{#frames}}{{#trimmed}}\n\n{{#rotated}}{{offsetZ}}{{/rotated}}{{/trimmed}}{{/frames}}",
       "Template `T' line 3: `offsetZ' is no field (the README lists the fields a template can use)"},
      {"a.txt", "{{^premultiplied}}{{meta.nope}}{{/premultiplied}}",
       "Template `T' line 1: `meta.nope' is no field (the README lists the fields a template can use)"},
      {"a.txt", "{{>other}}", "Template `T' line 1: partials ({{>other}}) are not supported"},
      {"atlas.txt", "x",
       "Template `T' would write <stem>_atlas.txt, a name vorpak's own files use; rename the "
       "template"},
      {"missing.txt", "", "Cannot read template `T' (No such file or directory)"},
      // What a template declares it carries: known items only, said once.
      {"a.txt", "x\n{{! vorpak: carries trims, wings }}",
       "Template `T' line 2: `wings' in the vorpak declaration (known: turns clockwise, turns anticlockwise, "
       "trims, pivots, nine-slices, animations, meshes; or nothing)"},
      {"a.txt", "{{! vorpak: carries trims,, pivots }}",
       "Template `T' line 1: an empty item in the vorpak declaration (known: turns clockwise, turns "
       "anticlockwise, trims, pivots, nine-slices, animations, meshes; or nothing)"},
      {"a.txt", "{{! vorpak: trims }}",
       "Template `T' line 1: the vorpak declaration says `carries' and then what the template holds"},
      {"a.txt", "{{! vorpak: carries trims }}\n{{!vorpak: carries nothing}}",
       "Template `T' line 2: a second vorpak declaration; give one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const fs::path art = writeArt(dir, {"a.png", "b.png"});
    const fs::path tmpl = dir / "t" / c.file;
    fs::create_directories(tmpl.parent_path());
    // For the missing template only its folder is made. The folder t therefore exists in every
    // case, and the final listing can expect the same two names throughout.
    if (c.file != "missing.txt") writeText(tmpl, c.text);
    const auto run = runVorpak({"--template", tmpl.string(), "-n", art.string()}, dir.path());
    EXPECT_EQ(run.status, 1);
    // Only the quoted `T' is replaced, quotes included, so a capital T elsewhere in a message
    // stays untouched.
    const std::string message =
        std::regex_replace(c.message, std::regex("`T'"), std::string("`").append(tmpl.string()).append("'"));
    EXPECT_NE(run.err.find("Error@"), std::string::npos);
    EXPECT_NE(run.err.find(message + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(outputFiles(dir.path()), (std::vector<std::string>{"art", "t"})) << "nothing written";
  }
  // The same template given twice would write one file twice.
  TempDir dir;
  const fs::path art = writeArt(dir, {"a.png"});
  writeText(dir / "x.txt", "{{app}}");
  // The two spellings differ as text but name one template and hence one output file, so comparing
  // the arguments alone would not find the clash.
  const auto twice = runVorpak({"--template", "x.txt", "--template", "./x.txt", art.string()}, dir.path());
  EXPECT_NE(twice.err.find("Templates `x.txt' and `./x.txt' would write the same file; rename one of them\n"),
            std::string::npos)
      << twice.err;
}

// These checks call cli::parseOptions within the test process; nothing is packed or written, and
// the folder name dir is just a word on the command line.
TEST(Templates, OptionsAndTheirRefusals) {
  // Takes the arguments by value so that the program name, which parseOptions expects first, can
  // be put in front without touching the caller's list.
  const auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "vorpak");
    return cli::parseOptions(args);
  };
  // Both ways of giving the value are accepted, and repeated options add up in the order given
  // instead of the last one winning.
  EXPECT_EQ(parse({"--template", "a.json", "--template=b.txt", "dir"}).data.templates,
            (std::vector<std::string>{"a.json", "b.txt"}));
  // Turns the chosen formats into their names, so the lists can be compared and read in a failure
  // message.
  const auto names = [](const vorpak::Options& o) {
    std::vector<std::string> out;
    for (const formats::Format* format : o.data.formats) out.emplace_back(format->name);
    return out;
  };
  EXPECT_TRUE(parse({"--template", "a.json", "dir"}).data.formats.empty()) << "no default tables";
  EXPECT_EQ(names(parse({"--template", "a.json", "--format", "json-array", "dir"})),
            std::vector<std::string>{"json-array"});
  // Turning is ruled out by -n here, so the template and the atlas format can stand together
  // although they describe turns in opposite directions.
  EXPECT_EQ(names(parse({"-n", "--template", "a.json", "--format", "atlas", "dir"})),
            std::vector<std::string>{"atlas"});
  EXPECT_TRUE(parse({"--template", "a.json", "--format", "atlas", "dir"}).pack.noRotate)
      << "templates turn clockwise, atlas anticlockwise";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--template=", "dir"}, "Option --template needs a file name"},
      {{"--template"}, "Missing value for argument --template."},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Parsing has to throw: the line after it is reached only when the arguments were accepted,
    // and it records a failure. Another kind of exception is not caught here and fails the test
    // too.
    try {
      parse(args);
      ADD_FAILURE() << "accepted";
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, message);
    }
  }
}

// A template's declaration decides, as a format's flags do, whether the run turns images and
// which of --trim, --pivot, --nine-patch and --animations it takes; one without it takes all.
TEST(Templates, DeclarationSaysWhatTheTemplateCarries) {
  TempDir dir;
  // The declarations also vary in layout: no space after the colon, several items in one list, and
  // a comment that starts after blanks and breaks over lines. All of these must be read alike, and
  // the file without a declaration stands for the template that takes everything.
  const std::map<std::string, std::string> declared = {
      {"none.txt", "{{#frames}}{{name}}{{/frames}}"},
      {"trims.txt", "{{! vorpak: carries trims }}{{#frames}}{{name}}{{/frames}}"},
      {"nothing.txt", "{{! vorpak:carries nothing}}x"},
      {"cw.txt", "{{! vorpak: carries turns clockwise, pivots }}x"},
      {"acw.txt", "  {{!\n vorpak: carries nine-slices, turns anticlockwise, animations }}x"},
  };
  for (const auto& [file, text] : declared) writeText(dir / file, text);
  // Full paths, because parseOptions reads the templates from within the test process, whose
  // working directory is not this temporary one.
  const auto t = [&](const char* file) { return (dir / file).string(); };
  struct Case {
    std::vector<std::string> args;
    // Compared only when the options are accepted; in a case that is refused the value has no
    // effect.
    bool turns;
    std::string note;  // the line the run prints when it turns none, or the refusal
  };
  // The common ending of each note about turning; the cases add only the reason in front of it.
  const std::string none = "; no image is turned (-n turns none without this line)";
  // Turning survives only when all outputs agree on a direction: cw.txt with json-hash both use
  // clockwise, acw.txt with atlas both anticlockwise. An output that cannot describe turns, or one
  // of the other direction, switches turning off with a note and no error. Data an output cannot
  // record, such as trims or pivots, is a refusal instead.
  const std::vector<Case> cases = {
      {{"--template", t("none.txt"), "--trim", "--pivot", "0,0", "--nine-patch", "--animations"}, true, ""},
      {{"--template", t("cw.txt"), "--format", "json-hash", "--pivot", "0,0"}, true, ""},
      {{"--template", t("acw.txt"), "--format", "atlas", "--nine-patch", "--animations"}, true, ""},
      {{"--template", t("trims.txt"), "--trim"},
       false,
       "Template `" + t("trims.txt") + "' cannot describe a turned image" + none},
      {{"--template", t("cw.txt"), "--format", "css"},
       false,
       "Format css cannot describe a turned image" + none},
      {{"--template", t("none.txt"), "--format", "atlas"},
       false,
       "Templates describe turned images as stored a quarter clockwise, format atlas anticlockwise" + none},
      {{"--template", t("acw.txt"), "--format", "json-array"},
       false,
       "Template `" + t("acw.txt") +
           "' describes turned images as stored a quarter anticlockwise, format json-array clockwise" + none},
      {{"--template", t("cw.txt"), "--template", t("acw.txt")},
       false,
       "Templates `" + t("cw.txt") + "' and `" + t("acw.txt") +
           "' store turned images in opposite directions (clockwise and anticlockwise)" + none},
      {{"--template", t("nothing.txt"), "--trim"},
       true,
       "Template `" + t("nothing.txt") +
           "' cannot record trimming (its vorpak declaration has no trims); with --trim, declare trims in "
           "it"},
      {{"--template", t("trims.txt"), "--pivot", "0.5,0.5"},
       true,
       "Template `" + t("trims.txt") +
           "' cannot record what --pivot gives; give --format json-hash, json-array, json-multi or xml, or a "
           "template that declares pivots"},
      {{"--template", t("cw.txt"), "--format", "csv", "--nine-patch"},
       true,
       "None of format csv and template `" + t("cw.txt") +
           "' can record what --nine-patch gives; give --format json-hash, json-array, json-multi or atlas, "
           "or a template that declares nine-slices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vorpak");
    args.push_back("dir");
    // One field serves both outcomes, and a wrong outcome still fails. If a case meant to be
    // refused is accepted, its note differs from the refusal text; if one meant to pass is
    // refused, the error's message differs from the expected note.
    try {
      const vorpak::Options o = cli::parseOptions(args);
      EXPECT_EQ(o.pack.noRotate, !c.turns);
      EXPECT_EQ(o.noTurnNote, c.note);
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, c.note);
    }
  }
  // Declaring anticlockwise turns stores turned images as the atlas format does: the same picture.
  const fs::path art = writeArt(dir, {"tall.png", "b.png"});
  const auto acw = runVorpak({"--template", "acw.txt", "--name", "t", art.string()}, dir.path());
  const auto atlas = runVorpak({"--format", "atlas", "--name", "a", art.string()}, dir.path());
  ASSERT_EQ(acw.status, 0) << acw.err;
  ASSERT_EQ(atlas.status, 0) << atlas.err;
  // The pictures are compared byte for byte. That means something only if an image was turned,
  // which the next check confirms from the atlas text.
  EXPECT_EQ(fixtures::readText(dir / "t_atlas.png"), fixtures::readText(dir / "a_atlas.png"));
  EXPECT_NE(fixtures::readText(dir / "a.atlas").find("rotate: true"), std::string::npos)
      << "one image turned";
}

// A template that names frames by regionName cannot tell a.png from a.bmp, and refuses them
// as the text atlas does, before any file is written; one that writes whole names takes them.
TEST(Templates, RegionNamesDifferingOnlyByExtensionAreRefused) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"a.png", "b.png"});
  // Three rows of three pixels at three bytes each make the 27 bytes of the BMP.
  fixtures::writeFile(art / "a.bmp", fixtures::makeBmp24(3, 3, fixtures::Bytes(27, 0x80)));
  writeText(dir / "region.txt", "{{#frames}}{{regionName}} {{/frames}}");
  writeText(dir / "whole.txt", "{{#frames}}{{name}} {{/frames}}");
  // The runs work in an empty folder beside the images and templates, so `nothing written' can be
  // tested as emptiness. The templates are then one level up, and the message must repeat the path
  // as it was given.
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto refused =
      runVorpak({"--template", "../region.txt", "--format", "json-hash", "-n", art.string()}, out);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Images `a.bmp' and `a.png' are both `a' in template `../region.txt', which "
                             "cannot tell them apart\n"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::is_empty(out)) << "nothing written";
  const auto taken = runVorpak({"--template", "../whole.txt", "-n", art.string()}, out);
  ASSERT_EQ(taken.status, 0) << taken.err;
  // No --name was given, so the stem comes from the image folder, art. The frames come out in name
  // order although a.png is the tallest, and the space at the end is the template's own.
  EXPECT_EQ(fixtures::readText(out / "art_whole.txt"), "a.bmp a.png b.png ");
}

// Each output kind escapes {{name}} its own way; {{{name}}} never escapes; no default tables.
TEST(Templates, EscapeFollowsTheOutputKind) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"a\"&<b>.png"});
  // The three ways to write a field: two braces escape for the output kind, three braces and the
  // ampersand form do not. The field after the ampersand is regionName, so that part also shows
  // the name without its extension.
  const std::string body = "{{#frames}}{{name}}|{{{name}}}|{{& regionName}}{{/frames}} {{pageCount}}\n";
  // The output kind follows the extension left once .mustache is taken off, so k.xml.mustache is
  // written as s_k.xml and escaped as XML. A .txt file and a file with no extension get no
  // escaping.
  for (const char* file : {"k.json", "k.xml.mustache", "k.txt", "plain"}) writeText(dir / file, body);
  const auto run = runVorpak({"--template", "k.json", "--template", "k.xml.mustache", "--template", "k.txt",
                              "--template", "plain", "--name", "s", "-n", art.string()},
                             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::readText(dir / "s_k.json"), "a\\\"&<b>.png|a\"&<b>.png|a\"&<b> 1\n");
  EXPECT_EQ(fixtures::readText(dir / "s_k.xml"), "a&quot;&amp;&lt;b&gt;.png|a\"&<b>.png|a\"&<b> 1\n");
  EXPECT_EQ(fixtures::readText(dir / "s_k.txt"), "a\"&<b>.png|a\"&<b>.png|a\"&<b> 1\n");
  EXPECT_EQ(fixtures::readText(dir / "s_plain"), "a\"&<b>.png|a\"&<b>.png|a\"&<b> 1\n");
  EXPECT_FALSE(fs::exists(dir / "s_assign.csv")) << "templates alone replace the default tables";

  // A name the output kind cannot hold.
  TempDir bad;
  // The byte 0xFF occurs nowhere in valid UTF-8, so a JSON file cannot carry this name even
  // escaped.
  const fs::path badArt = writeArt(bad, {"\xFF.png"});
  writeText(bad / "k.json", body);
  const auto refused = runVorpak({"--template", "k.json", "-n", badArt.string()}, bad.path());
  EXPECT_NE(
      refused.err.find("Name `\xFF.png' is not valid UTF-8: template `k.json' (.json) cannot hold it\n"),
      std::string::npos)
      << refused.err;
  // The picture's stem would be art, from the image folder, since the run names none; its absence
  // shows that the refusal came before the picture was written.
  EXPECT_FALSE(fs::exists(bad / "art_atlas.png"));
}

// Every format that names its picture as a URL encodes it alike: JSON, CSS url() and the
// template's `image`, so a stem holding "#" or "?" still reaches its file; at --scale 0.5 the
// shipped json-hash template still gives json-hash's file byte for byte.
TEST(Templates, PictureUrlsAndScaleAgreeWithJson) {
  TempDir dir;
  const fs::path art = writeArt(dir, {"a.png", "b.png"});
  // All three outputs come from one run and so share one stem, which holds a hash, a space and a
  // question mark: %23, %20 and %3F once encoded. Without that, a URL reader would cut the
  // picture's name at the hash or the question mark.
  const auto run = runVorpak({"--format", "json-hash,css", "--template", kHashTemplate.string(), "-n",
                              "--scale", "0.5", "--name", "lvl#1 ?", art.string()},
                             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string json = fixtures::readText(dir / "lvl#1 ?.json");
  EXPECT_NE(json.find("\"image\": \"lvl%231%20%3F_atlas.png\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"scale\": 0.5\n"), std::string::npos) << json;
  // The whole file is compared, so the template must reproduce the scale as well as the encoded
  // picture name.
  EXPECT_EQ(fixtures::readText(dir / "lvl#1 ?_json-hash.json"), json);
  const std::string css = fixtures::readText(dir / "lvl#1 ?.css");
  EXPECT_NE(css.find("background: url(\"lvl%231%20%3F_atlas.png\") "), std::string::npos) << css;
  EXPECT_EQ(css.find("url(\"lvl#"), std::string::npos) << css;
  // A stem that is no UTF-8 still gives a JSON file that names its picture.
  const auto latin1 = runVorpak({"--format", "json-hash", "-n", "--name", "x\xFF", art.string()}, dir.path());
  ASSERT_EQ(latin1.status, 0) << latin1.err;
  // The byte 0xFF becomes %FF, which is plain ASCII, so the JSON stays valid text while the name
  // still decodes to the file on disk.
  EXPECT_NE(fixtures::readText(dir / "x\xFF.json").find("\"image\": \"x%FF_atlas.png\""), std::string::npos);
  // The plain file name stays available for readers that take a path, not a URL.
  writeText(dir / "p.txt", "{{image}}|{{imageFile}}|{{#pages}}{{image}}|{{imageFile}}{{/pages}}");
  const auto plain = runVorpak({"--template", "p.txt", "-n", "--name", "a#b", art.string()}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  // With one page, the fields at the top level and those inside pages name the same picture, so
  // the encoded and plain pair appears twice.
  EXPECT_EQ(fixtures::readText(dir / "a#b_p.txt"),
            "a%23b_atlas.png|a#b_atlas.png|a%23b_atlas.png|a#b_atlas.png");
}

// A percent sign must itself be encoded, or a file name holding %23 would be decoded into a
// different one. The colon and slash are encoded too, since a URL reader could take them for a
// scheme or a folder.
TEST(TextEscapes, UrlReferenceKeepsUtf8AndEncodesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a-b_c.d~e!$&'()*+,;=@.png", "a-b_c.d~e!$&'()*+,;=@.png"},
      {"lvl#1 ?%:/\\\"<>.png", "lvl%231%20%3F%25%3A%2F%5C%22%3C%3E.png"},
      {"\xC3\xA9t\xC3\xA9.png", "\xC3\xA9t\xC3\xA9.png"},
      // Bytes that are no UTF-8 are encoded, so the text stays UTF-8 and still names the file.
      {"\xFF\xC3.png", "%FF%C3.png"},
      {"\x01\x7F", "%01%7F"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(formats::urlReference(in), out) << in;
}

// The fields trimmed images need where mustache has no arithmetic, and dotted names.
TEST(Templates, TrimFieldsAndDottedNames) {
  TempDir dir;
  // tall.png 4 x 12 keeps 3 x 10 from (1, 2); b.png 5 x 4 keeps 4 x 2 from (1, 2).
  const fs::path art = writeArt(dir, {"tall.png", "b.png"});
  // Only tall.png gets a pivot. b.png has none, which gives the test a frame whose pivot is a
  // false value.
  writeText(dir / "pivots.csv", "tall.png,0.5,0.25\n");
  // Each frame prints yUp, y and its height as it stands in the picture, followed by the picture's
  // height. A turned image stands with its sides exchanged, so its w takes the place of h.
  // Whichever way the packer lays an image, the first three must add up to the fourth.
  writeText(dir / "f.txt",
            "{{#frames}}{{id}} {{name}} trim {{trimW}} {{trimH}} centre {{centerOffsetX}} {{centerOffsetY}} "
            "up {{offsetYUp}} "
            "{{#rotated}}{{yUp}}+{{y}}+{{w}}{{/rotated}}{{^rotated}}{{yUp}}+{{y}}+{{h}}{{/rotated}}"
            "={{height}} pivot {{pivot.x}},{{pivot.y}},{{pivot.yUp}}|{{/frames}}");
  const auto run = runVorpak(
      {"--template", "f.txt", "--trim", "--pivots", "pivots.csv", "--name", "s", art.string()}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = fixtures::readText(dir / "s_f.txt");
  // Group k lands in fields[k - 1]: 0 to 6 hold the id, name and trim values, 7 to 9 the three
  // summands, 10 the picture's height and 11 to 13 the pivot. The pivot groups may match nothing,
  // as they must for the frame without one.
  const std::regex frame(
      "([0-9]+) ([a-z]+\\.png) trim ([0-9]+) ([0-9]+) centre (\\S+) (\\S+) up ([0-9]+) "
      "([0-9]+)\\+([0-9]+)\\+("
      "[0-9]+)=([0-9]+) pivot ([^,]*),([^,]*),([^|]*)\\|");
  std::vector<std::vector<std::string>> seen;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frame); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> fields;
    for (size_t k = 1; k < it->size(); ++k) fields.push_back((*it)[k]);
    seen.push_back(fields);
  }
  ASSERT_EQ(seen.size(), 2u) << text;
  // For b.png, 5 - 4 = 1 column and 4 - 2 = 2 rows are cut. The kept part's centre is at (1 + 2, 2
  // + 1) = (3, 3) against (2.5, 2) for the whole, so 0.5 to the right and 1 down, which is -1 with
  // y up. Nothing is cut below, so the distance from the bottom is 4 - 2 - 2 = 0.
  EXPECT_EQ(std::vector<std::string>(seen[0].begin(), seen[0].begin() + 7),
            (std::vector<std::string>{"1", "b.png", "1", "2", "0.5", "-1", "0"}));
  // The tall image has other sizes but the same margins, so the values agree: its centre moves
  // from (2, 6) to (2.5, 7), and 12 - 2 - 10 = 0 rows are cut at the bottom.
  EXPECT_EQ(std::vector<std::string>(seen[1].begin(), seen[1].begin() + 7),
            (std::vector<std::string>{"2", "tall.png", "1", "2", "0.5", "-1", "0"}));
  for (const auto& f : seen)
    EXPECT_EQ(std::stoi(f[7]) + std::stoi(f[8]) + std::stoi(f[9]), std::stoi(f[10])) << "y from the bottom";
  EXPECT_EQ(std::vector<std::string>(seen[0].begin() + 11, seen[0].end()),
            (std::vector<std::string>{"", "", ""}))
      << "a dotted name through a false value is empty, as in standard mustache";
  // The vertical pivot measured from the bottom is 1 - 0.25 = 0.75.
  EXPECT_EQ(std::vector<std::string>(seen[1].begin() + 11, seen[1].end()),
            (std::vector<std::string>{"0.5", "0.25", "0.75"}));
  // A dotted name that no value has is still refused.
  writeText(dir / "g.txt", "{{#frames}}{{pivot.z}}{{/frames}}");
  // pivot itself is a known field, so this refusal shows that the part after the dot is checked
  // too.
  const auto refused = runVorpak({"--template", "g.txt", "-n", art.string()}, dir.path());
  EXPECT_NE(refused.err.find("Template `g.txt' line 1: `pivot.z' is no field"), std::string::npos)
      << refused.err;
}

// The shipped Godot and Cocos2d templates on a trimmed set, read back and compared with json-hash.
TEST(Templates, GodotAndCocosExamplesDescribeWhatJsonHashDoes) {
  const fs::path templates = fs::path(VORPAK_SOURCE_ROOT) / "examples/templates";
  TempDir dir;
  // walk_1 and walk_2 form one animation by their numbered names, and the quotes in the last name
  // test the escaping of both target syntaxes.
  const fs::path art = writeArt(dir, {"tall.png", "walk_1.png", "walk_2.png", "a \"q\".png"});
  // json-hash comes from the same run as the two templates, so all three describe one packing and
  // can be compared number by number. -n keeps every frame upright.
  const auto run = runVorpak({"--template", (templates / "godot.tres.mustache").string(), "--template",
                              (templates / "cocos2d.plist.mustache").string(), "--format", "json-hash",
                              "--trim", "--animations", "-n", "--name", "s", art.string()},
                             dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(fixtures::readText(dir / "s.json"));
  const auto& frames = json["frames"];

  // Godot: one AtlasTexture per frame (region, and margin: offset and trimmed-away size), the
  // texture beside it, and the animations naming their frames' resources in order.
  const std::string tres = fixtures::readText(dir / "s_godot.tres");
  ASSERT_TRUE(
      tres.starts_with("[gd_resource type=\"SpriteFrames\" format=2]\n\n"
                       "[ext_resource path=\"s_atlas.png\" type=\"Texture\" id=1]\n"))
      << tres;
  const std::regex sub(
      "\n\\[sub_resource type=\"AtlasTexture\" id=([0-9]+)\\]\natlas = ExtResource\\( 1 \\)\nregion = "
      "Rect2\\( "
      "(-?[0-9]+), (-?[0-9]+), ([0-9]+), ([0-9]+) \\)\nmargin = Rect2\\( ([0-9]+), ([0-9]+), ([0-9]+), "
      "([0-9]+) "
      "\\)\nfilter_clip = true\n");
  // Keyed by the resource id that the animations refer to. The region is stored in the same shape
  // as json-hash's frame object, so the two can be compared directly.
  std::map<int, nlohmann::json> byId;
  for (auto it = std::sregex_iterator(tres.begin(), tres.end(), sub); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    byId[std::stoi(m[1])] = {
        {"frame",
         {{"x", std::stoi(m[2])}, {"y", std::stoi(m[3])}, {"w", std::stoi(m[4])}, {"h", std::stoi(m[5])}}},
        {"margin", {std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), std::stoi(m[9])}}};
  }
  ASSERT_EQ(byId.size(), 4u) << tres;
  const size_t at = tres.find("\n[resource]\nanimations = [ ");
  ASSERT_NE(at, std::string::npos) << tres;
  // The animations array in Godot's own syntax, read as JSON once its resource references are numbers.
  std::string list = tres.substr(tres.find('[', at + 12));
  // SubResource( 3 ) becomes plain 3. What is left must be valid JSON to the end of the file, so
  // anything the template wrote after the array would make the parse fail.
  list = std::regex_replace(list, std::regex("SubResource\\( ([0-9]+) \\)"), "$1");
  const auto animations = nlohmann::json::parse(list);
  std::map<std::string, std::vector<std::string>> named;
  for (const auto& animation : animations) {
    EXPECT_EQ(animation["loop"], true);
    for (const auto& id : animation["frames"]) {
      // Godot's resources carry no image name, so the name is found through the frame with the
      // same rectangle in json-hash. A rectangle that matches none gives a question mark, which
      // the comparison of the animations then shows.
      const std::string image = [&] {
        for (const auto& [name, frame] : frames.items())
          if (frame["frame"] == byId.at(id.get<int>())["frame"]) return name;
        return std::string("?");
      }();
      named[animation["name"]].push_back(image);
      const auto& f = frames[image];
      // The margin is the kept part's offset followed by the size cut away. The tall image gives
      // 1, 2, 4 - 3 = 1 and 12 - 10 = 2, and the 5 x 4 images give the same four numbers.
      EXPECT_EQ(byId.at(id.get<int>())["margin"],
                (nlohmann::json{f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"],
                                f["sourceSize"]["w"].get<int>() - f["frame"]["w"].get<int>(),
                                f["sourceSize"]["h"].get<int>() - f["frame"]["h"].get<int>()}))
          << image;
    }
  }
  // Images without a numbered series still get an animation each, of a single frame. For walk the
  // order of the frames counts, since the names are collected in the order Godot would play them.
  EXPECT_EQ(named, (std::map<std::string, std::vector<std::string>>{{"walk", {"walk_1.png", "walk_2.png"}},
                                                                    {"a \"q\"", {"a \"q\".png"}},
                                                                    {"tall", {"tall.png"}}}));

  // Cocos2d: the property list parsed by Python's plistlib, each frame against json-hash.
  const fs::path script = dir / "plist.py";
  // The script turns the property list into JSON, so an independent parser judges its syntax and
  // escaping and the rest of the test can read it like the other files. It needs python3 on the
  // PATH.
  writeText(script,
            "import json, plistlib, sys\n"
            "with open(sys.argv[1], 'rb') as f: p = plistlib.load(f)\n"
            "json.dump(p, open(sys.argv[2], 'w'))\n");
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + (dir / "s_cocos2d.plist").string() + "' '" +
                         (dir / "plist.json").string() + "'")
                            .c_str()),
            0)
      << fixtures::readText(dir / "s_cocos2d.plist");
  const auto plist = nlohmann::json::parse(fixtures::readText(dir / "plist.json"));
  EXPECT_EQ(plist["metadata"], (nlohmann::json{{"format", 2},
                                               {"realTextureFileName", "s_atlas.png"},
                                               {"size", "{16,16}"},
                                               {"textureFileName", "s_atlas.png"}}));
  // The loop below walks json-hash's frames only, so equal counts are needed to rule out extra
  // entries in the property list.
  ASSERT_EQ(plist["frames"].size(), frames.size());
  for (const auto& [name, f] : frames.items()) {
    SCOPED_TRACE(name);
    const auto& c = plist["frames"][name];
    const auto& box = f["frame"];
    const auto& kept = f["spriteSourceSize"];
    const auto text = [](const nlohmann::json& j) { return j.dump(); };
    // Cocos2d keeps rectangles as text, {{x,y},{w,h}}, so the expected strings are put together
    // from json-hash's numbers without any spaces.
    EXPECT_EQ(c["frame"], std::string("{{") + text(box["x"]) + "," + text(box["y"]) + "},{" + text(box["w"]) +
                              "," + text(box["h"]) + "}}");
    // The position is that of the kept part within the original image, while the size is the one
    // it has in the picture; the two belong together here because no image is turned.
    EXPECT_EQ(c["sourceColorRect"], std::string("{{") + text(kept["x"]) + "," + text(kept["y"]) + "},{" +
                                        text(box["w"]) + "," + text(box["h"]) + "}}");
    EXPECT_EQ(c["sourceSize"],
              std::string("{") + text(f["sourceSize"]["w"]) + "," + text(f["sourceSize"]["h"]) + "}");
    EXPECT_EQ(c["rotated"], false);
    // The kept region's centre less the original's, y up: each image loses 1 pixel on the left and
    // 2 at the top.
    EXPECT_EQ(c["offset"], "{0.5,-1}");
  }
}

}  // namespace
