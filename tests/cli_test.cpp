// The command-line grammar, the number conversion of p, and the output file stem, called directly.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace {

using cli::convertInt;
using cli::outputName;
using cli::parseOptions;
using vorpak::Options;

// Ends the messages for a bad character or for text that runs out. An overflow or a missing value
// has a message of its own without this tail.
const std::string kTail = " when converting from type string to type int";

// Rows fill the fields by position, so their order here must match the table's. In a row with an
// error the four expected options are placeholders and are never compared.
struct GrammarCase {
  std::vector<std::string> args;  // after the program name
  int32_t padding = 1;
  bool noRotate = false;
  bool verbose = false;
  // An empty optional means no directory was left on the command line. It differs from an empty
  // string, which the row {"", "dir"} expects as its directory.
  std::optional<std::string> directory;
  std::string error;  // when not empty, parsing must fail with exactly this message
};

// Brackets keep the argument boundaries visible, empty arguments included: {"-p", "", "dir"}
// becomes [-p][][dir].
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += "[" + a + "]";
  return text;
}

TEST(CliGrammar, OptionsTable) {
  // The empty optional under a short name, so that rows without a directory read as the help case.
  // Failing rows use it as filler.
  const std::optional<std::string> help;
  // Some rows also fix the order of the scans. In {"-p", "-n", "dir"} the complaint is about 'd',
  // not 'n': -n has already been taken out when p reads its value, so p gets "dir". In {"-p",
  // "--", "dir"} the n scan stops at "--", p takes it, the first '-' passes as a sign and the
  // second is refused. When p is repeated, the last value wins, and a second directory is ignored.
  const std::vector<GrammarCase> cases = {
      // Defaults, and the help case when nothing is left.
      {{}, 1, false, false, help, ""},
      {{"dir"}, 1, false, false, "dir", ""},
      {{"dir1", "dir2"}, 1, false, false, "dir1", ""},
      {{"-n", "-p", "2", "-v"}, 2, true, true, help, ""},
      // Every spelling of p.
      {{"-p", "3", "dir"}, 3, false, false, "dir", ""},
      {{"-p3", "dir"}, 3, false, false, "dir", ""},
      {{"-p=3", "dir"}, 3, false, false, "dir", ""},
      {{"--p", "3", "dir"}, 3, false, false, "dir", ""},
      {{"--p=3", "dir"}, 3, false, false, "dir", ""},
      {{"-P", "3", "dir"}, 3, false, false, "dir", ""},
      {{"--P=3", "dir"}, 3, false, false, "dir", ""},
      {{"-p=", "7", "dir"}, 7, false, false, "dir", ""},
      {{"dir", "-p", "4"}, 4, false, false, "dir", ""},
      {{"-p", "3", "-p", "5", "dir"}, 5, false, false, "dir", ""},
      {{"-p", "-3", "dir"}, -3, false, false, "dir", ""},
      {{"-p", "+5", "dir"}, 5, false, false, "dir", ""},
      {{"-p", "-2147483648", "dir"}, INT32_MIN, false, false, "dir", ""},
      {{"-p", "2147483647", "dir"}, INT32_MAX, false, false, "dir", ""},
      // Flags: any attached value is ignored, and only the first one is taken.
      {{"-n", "dir"}, 1, true, false, "dir", ""},
      {{"-N", "dir"}, 1, true, false, "dir", ""},
      {{"--n", "dir"}, 1, true, false, "dir", ""},
      {{"-n=0", "dir"}, 1, true, false, "dir", ""},
      {{"--n=false", "dir"}, 1, true, false, "dir", ""},
      {{"-nv", "dir"}, 1, true, false, "dir", ""},
      {{"-v", "dir"}, 1, false, true, "dir", ""},
      {{"-V", "dir"}, 1, false, true, "dir", ""},
      {{"-verbose", "dir"}, 1, false, true, "dir", ""},
      {{"-v=no", "dir"}, 1, false, true, "dir", ""},
      // -vp is v with the value "p", so "3" is left as the directory.
      {{"-vp", "3", "dir"}, 1, false, true, "3", ""},
      // "--" ends every scan and is itself never removed.
      {{"--", "dir"}, 1, false, false, "--", ""},
      {{"dir", "--", "-x"}, 1, false, false, "dir", ""},
      {{"dir", "--", "-n", "-v"}, 1, false, false, "dir", ""},
      {{"-p", "3", "--", "-p", "9"}, 3, false, false, "--", ""},
      {{"", "dir"}, 1, false, false, "", ""},
      // p takes the next argument whatever it looks like.
      {{"-p", "--", "dir"}, 1, false, false, help, "Unexpected '-'" + kTail},
      {{"-p", "-n", "dir"}, 1, false, false, help, "Unexpected 'd'" + kTail},
      {{"-pv", "3", "dir"}, 1, false, false, help, "Unexpected 'v'" + kTail},
      {{"-p", "", "dir"}, 1, false, false, help, "Unexpected end of input" + kTail},
      {{"-p", "5x", "dir"}, 1, false, false, help, "Unexpected 'x'" + kTail},
      {{"-p", "2147483648", "dir"}, 1, false, false, help, "Overflow in integral conversion"},
      {{"dir", "-p"}, 1, false, false, help, "Missing value for argument -p."},
      {{"dir", "--P="}, 1, false, false, help, "Missing value for argument --P=."},
      {{"-p", "3", "-p"}, 1, false, false, help, "Missing value for argument -p."},
      // What the three scans leave must not look like an option.
      {{"-n", "-n", "dir"}, 1, false, false, help, "Unrecognized option -n"},
      {{"-v", "-V", "dir"}, 1, false, false, help, "Unrecognized option -V"},
      {{"--verbose", "dir"}, 1, false, false, help, "Unrecognized option --verbose"},
      {{"--p3", "dir"}, 1, false, false, help, "Unrecognized option --p3"},
      {{"---p", "3", "dir"}, 1, false, false, help, "Unrecognized option ---p"},
      {{"-x"}, 1, false, false, help, "Unrecognized option -x"},
      {{"-", "dir"}, 1, false, false, help, "Unrecognized option -"},
      {{"dir", "-x", "-y"}, 1, false, false, help, "Unrecognized option -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // parseOptions skips the first argument, so without a name in front the row's own first
    // argument would go unread.
    std::vector<std::string> args{"vorpak"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (!c.error.empty()) {
      try {
        parseOptions(args);
        ADD_FAILURE() << "expected failure: " << c.error;
      } catch (const vorpak::Error& e) {
        EXPECT_EQ(e.message, c.error);
      }
      // There are no options to compare after an expected failure, so the row ends here.
      continue;
    }
    // Declared outside the try so that the comparisons below it can still see the result.
    Options o;
    try {
      o = parseOptions(args);
    } catch (const vorpak::Error& e) {
      ADD_FAILURE() << "unexpected failure: " << e.message;
      // Without this the comparisons would run on default options and bury the real failure under
      // misleading ones.
      continue;
    }
    EXPECT_EQ(o.pack.padding, c.padding);
    EXPECT_EQ(o.pack.noRotate, c.noRotate);
    EXPECT_EQ(o.verbose, c.verbose);
    EXPECT_EQ(o.scan.directory, c.directory);
  }
}

// "-n" stands where the program name belongs, so it must neither switch rotation off nor be
// refused as unrecognized. The rest is parsed as usual: padding 4 and no directory.
TEST(CliGrammar, ProgramNameIsNeverAnOption) {
  const Options o = parseOptions({"-n", "-p", "4"});
  EXPECT_FALSE(o.pack.noRotate);
  EXPECT_EQ(o.pack.padding, 4);
  EXPECT_EQ(o.scan.directory, std::nullopt);
}

// A list without even a program name is an error, whereas a program name alone parses to the
// defaults with no directory.
TEST(CliGrammar, EmptyCommandLineFails) {
  try {
    parseOptions({});
    ADD_FAILURE() << "an empty argument list was accepted";
  } catch (const vorpak::Error& e) {
    EXPECT_EQ(e.kind, vorpak::ErrorKind::Argument);
    EXPECT_EQ(e.message, "Invalid arguments string passed: program name missing");
  }
}

TEST(CliConvert, ValueTable) {
  // value counts only when error is empty; failing rows put 0 there.
  struct Case {
    std::string text;
    int32_t value;
    std::string error;
  };
  // The limits are tested on both sides: "-2147483648" is exactly INT32_MIN and passes, while the
  // same digits without the sign are one above INT32_MAX and overflow. One sign may lead, so "+-1"
  // fails at its second character. With several bad characters the first is named: "1a2b" reports
  // 'a'.
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+0", 0, ""},
      {"007", 7, ""},
      {"42", 42, ""},
      {"-42", -42, ""},
      {"2147483647", INT32_MAX, ""},
      {"+2147483647", INT32_MAX, ""},
      {"-2147483648", INT32_MIN, ""},
      {"", 0, "Unexpected end of input" + kTail},
      {"+", 0, "Unexpected end of input" + kTail},
      {"-", 0, "Unexpected end of input" + kTail},
      {"2147483648", 0, "Overflow in integral conversion"},
      {"+2147483648", 0, "Overflow in integral conversion"},
      {"-2147483649", 0, "Overflow in integral conversion"},
      {"99999999999999999999", 0, "Overflow in integral conversion"},
      {"12a", 0, "Unexpected 'a'" + kTail},
      {"1a2b", 0, "Unexpected 'a'" + kTail},
      {"0x10", 0, "Unexpected 'x'" + kTail},
      {"1.5", 0, "Unexpected '.'" + kTail},
      {" 1", 0, "Unexpected ' '" + kTail},
      {"1 ", 0, "Unexpected ' '" + kTail},
      {"+-1", 0, "Unexpected '-'" + kTail},
      {"--1", 0, "Unexpected '-'" + kTail},
      {"1-", 0, "Unexpected '-'" + kTail},
      {"1+", 0, "Unexpected '+'" + kTail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    try {
      const int32_t got = convertInt(c.text);
      if (c.error.empty())
        EXPECT_EQ(got, c.value);
      else
        ADD_FAILURE() << "expected failure: " << c.error << ", got " << got;
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, c.error);
      // A valid row has an empty error, so an exception with an empty message would satisfy the
      // comparison above; this check still fails it.
      EXPECT_FALSE(c.error.empty());
    }
  }
}

TEST(CliOutputName, StemTable) {
  struct Case {
    std::string directory;
    std::string expected;  // with the suffix "_atlas.png"
  };
  // Trailing separators of either kind are dropped, then the stem is what follows the last
  // separator or drive colon: "art/icons\\" gives "icons", and "C:\\" gives an empty stem. A path
  // of separators alone keeps its first one, so "\\/" gives "\\".
  const std::vector<Case> cases = {
      {"icons", "icons_atlas.png"},
      {"art/icons", "icons_atlas.png"},
      {"art/icons/", "icons_atlas.png"},
      {"art/icons//", "icons_atlas.png"},
      {"/abs/art/icons", "icons_atlas.png"},
      {"C:\\art\\icons", "icons_atlas.png"},
      {"art\\icons\\", "icons_atlas.png"},
      {"art/icons\\", "icons_atlas.png"},
      {"C:icons", "icons_atlas.png"},
      {".", "._atlas.png"},
      {"./", "._atlas.png"},
      {"..", ".._atlas.png"},
      {"../..", ".._atlas.png"},
      {"C:", "_atlas.png"},
      {"C:\\", "_atlas.png"},
      {"\\", "\\_atlas.png"},
      {"/", "/_atlas.png"},
      {"//", "/_atlas.png"},
      {"\\/", "\\_atlas.png"},
      {"/\\", "/_atlas.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.directory + "]");
    EXPECT_EQ(outputName(c.directory, "_atlas.png"), c.expected);
  }
  // The suffix is appended as it is, so an empty one yields the bare stem.
  EXPECT_EQ(outputName("art/icons", ""), "icons");
  EXPECT_EQ(outputName("art/icons", "_assign.vorp"), "icons_assign.vorp");
}

// An option whose value is optional takes it only attached: a separate bare number would
// otherwise be dropped (the run going on with the default) or taken for the directory.
TEST(CliGrammar, OptionalValuesAreTakenOnlyWithEquals) {
  // Each command line is paired with the spelling the message must suggest. That spelling is lower
  // case even for --OPTIMIZE, and in the last row 0.5 counts as following --trim although -n
  // stands between them.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"dir", "--quantize", "100"}, "--quantize=100"}, {{"--optimize", "3", "dir"}, "--optimize=3"},
      {{"dir", "--OPTIMIZE", "max"}, "--optimize=max"}, {{"dir", "--bleed", "2"}, "--bleed=2"},
      {{"--trim", "10", "dir"}, "--trim=10"},           {{"dir", "--trim", "-n", "0.5"}, "--trim=0.5"},
  };
  for (const auto& [args, form] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> all{"vorpak"};
    all.insert(all.end(), args.begin(), args.end());
    // The message quotes the value by itself too: "--quantize=100" is split at '=' into
    // "--quantize" and "100".
    const std::string value = form.substr(form.find('=') + 1);
    try {
      parseOptions(all);
      ADD_FAILURE() << "accepted";
    } catch (const vorpak::Error& e) {
      EXPECT_EQ(e.message, "Option " + form.substr(0, form.find('=')) + " takes its value only as " + form +
                               ": a separate `" + value + "' would be taken for the directory (write ./" +
                               value + " for a folder of that name)");
    }
  }
  // Attached values, the bare option before a directory or another option, and "--" still work.
  EXPECT_EQ(parseOptions({"vorpak", "--quantize=100", "dir"}).picture.quantize, 100);
  // The bare option means level 1, and "dir" is left as the directory.
  EXPECT_EQ(parseOptions({"vorpak", "--optimize", "dir"}).picture.optimize, 1);
  // The "./" prefix is the way out the message offers: "./2" is accepted as a folder, where a
  // plain "2" is refused.
  EXPECT_EQ(parseOptions({"vorpak", "--bleed", "./2"}).scan.directory, "./2");
  // A bare --trim means an alpha threshold of 0, and the option after it is not mistaken for its
  // value.
  EXPECT_EQ(parseOptions({"vorpak", "--trim", "--bleed", "--format=json-hash", "dir"}).prepare.trimAlpha, 0);
  // "--" is not refused as a separate value of --trim; it stays in the list and, coming first,
  // becomes the directory in place of "dir".
  EXPECT_EQ(parseOptions({"vorpak", "--format=json-hash", "--trim", "--", "dir"}).scan.directory, "--");
}

}  // namespace
