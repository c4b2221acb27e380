// command_line.cpp - options and files from the arguments.
#include "frontend/command_line.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#ifndef VOSTREL_VERSION
#error "VOSTREL_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif

namespace vostrel {

namespace {

// The largest thread count taken; more than any machine this runs on.
constexpr unsigned most_threads = 4096;

// A count of threads in decimal digits alone; false for anything else.
bool parse_threads(const std::string& text, unsigned& threads) {
  // At most four characters keeps value at 9999 or less, so the sum below cannot overflow. Leading
  // zeros count towards the four: "0004" gives 4, "00004" is refused.
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // 4096 passes and 4097 is refused. threads is written only after every check, so a refused text
  // leaves the caller's count as it was.
  if (value > most_threads) return false;
  threads = value;
  return true;
}

// The thread count of `option`: `attached` (after = or the letter) when
// `has_attached`, else the next argument, which args[i] then moves to.
bool take_threads(bool has_attached, const std::string& attached, const char* option,
                  const std::vector<std::string>& args, std::size_t& i, unsigned& threads,
                  std::string& problem) {
  std::string value = attached;
  // The flag, not an empty text, decides where the value comes from: "--threads=" has an attached
  // empty value, which parse_threads refuses, and the next argument is not taken in its place.
  if (!has_attached) {
    if (i + 1 >= args.size()) {
      problem = std::string("option '") + option + "' needs a number";
      return false;
    }
    // The next argument is taken whatever it looks like, so "-T -q" is refused as the number '-q'.
    // Moving i here makes the caller's loop step past the value instead of reading it as an option
    // or a file.
    value = args[++i];
  }
  if (!parse_threads(value, threads)) {
    problem = "invalid number of threads: '" + value + "'";
    return false;
  }
  return true;
}

// The options without a value: a short letter, its long name and what it sets.
struct flag_option {
  char letter;
  const char* name;
  bool run_options::*field;  // nullptr: accepted and changes nothing
};

// One row gives an option both its spellings. The letters h, V and T and the names help, version
// and threads are handled before this table is searched, so a row using one of them would not be
// reached by that spelling.
constexpr flag_option flag_options[] = {
    {'f', "force", &run_options::force},
    {'t', "test", &run_options::test},
    {'q', "quiet", &run_options::quiet},
    {'l', "list", &run_options::listing},
    {'c', "stdout", &run_options::to_stdout},
    {'k', "keep", nullptr},
    {'d', "decompress", nullptr},
};

// Gives a pointer into the constant table, valid for the whole run, or nullptr when no row
// matches.
template <typename Matches>
const flag_option* flag_where(Matches matches) {
  const flag_option* end = std::end(flag_options);
  const flag_option* found = std::find_if(std::begin(flag_options), end, matches);
  return found == end ? nullptr : found;
}

const flag_option* flag_by_letter(char letter) {
  return flag_where([letter](const flag_option& f) { return f.letter == letter; });
}

const flag_option* flag_by_name(const std::string& name) {
  return flag_where([&name](const flag_option& f) { return name == f.name; });
}

// Starts from a fresh command_line, so options set before the bad argument are not in the result.
command_line refused(std::string problem) {
  command_line line;
  line.kind = command_kind::bad_option;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& args, bool slash_help) {
  command_line line;
  std::size_t i = 0;
  bool options_ended = false;  // "--" seen: no listing letter after it either
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before the check for '-', which would otherwise end the options at "/?" and leave it
    // as a file.
    if (slash_help && arg == "/?") {
      line.kind = command_kind::help;
      return line;
    }
    // A lone "-" is no option (by habit it names standard input).
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      options_ended = true;
      // The break skips the loop's own increment; without this step "--" itself would be the first
      // file.
      ++i;
      break;
    }
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // With no '=', the count is npos and the name runs to the end. With "--threads=8", equals is
      // 9 and the count 7, giving "threads". equals is at least 2 here, so the subtraction cannot
      // wrap.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const bool has_value = equals != std::string::npos;
      if (name == "help" || name == "version") {
        if (has_value) return refused("option '--" + name + "' takes no value");
        line.kind = name == "help" ? command_kind::help : command_kind::version;
        return line;
      }
      if (name == "threads") {
        std::string problem;
        if (!take_threads(has_value, has_value ? arg.substr(equals + 1) : std::string(),
                          "--threads", args, i, line.options.threads, problem)) {
          return refused(problem);
        }
        continue;
      }
      const flag_option* flag = flag_by_name(name);
      // The name is judged before the value: "--nosuch=1" is reported as unknown, "--quiet=1" as
      // taking no value.
      if (flag == nullptr) return refused("unknown option: '" + arg + "'");
      if (has_value) return refused("option '--" + name + "' takes no value");
      if (flag->field != nullptr) line.options.*(flag->field) = true;
      continue;
    }
    // Short options, joined or not: -qf, -T4, -T 4.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char letter = arg[k];
      if (letter == 'h' || letter == 'V') {
        line.kind = letter == 'h' ? command_kind::help : command_kind::version;
        return line;
      }
      if (letter == 'T') {
        std::string problem;
        // When T is the last letter, k + 1 equals the size and substr gives an empty string rather
        // than throwing.
        if (!take_threads(k + 1 < arg.size(), arg.substr(k + 1), "-T", args, i,
                          line.options.threads, problem)) {
          return refused(problem);
        }
        // Everything after T was its value, so no letters are left to read: "-qT4" sets quiet and
        // 4 threads, while "-T4q" is refused for the value "4q".
        break;
      }
      const flag_option* flag = flag_by_letter(letter);
      if (flag == nullptr) return refused(std::string("unknown option: '-") + letter + "'");
      if (flag->field != nullptr) line.options.*(flag->field) = true;
    }
  }

  // The listing letter: only its first character counts, and only where the
  // user has not said otherwise.
  if (!options_ended && !line.options.listing && i < args.size() && !args[i].empty() &&
      args[i][0] == 'l') {
    line.options.listing = true;
    // The selecting word is used up even when it looks like a file name.
    ++i;
  }
  // Checked after the listing letter is settled, so "-t l a.Z" is refused just as "-t -l a.Z" is.
  if (line.options.listing && line.options.test) {
    return refused("a listing (l, -l) and a test (-t) cannot be asked together");
  }
  // i is at most args.size() here, and equal to it when no argument remains, which gives an empty
  // list.
  line.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // A filter reads standard input when given no file.
  if (line.files.empty() && line.options.to_stdout && !line.options.listing) {
    line.files.emplace_back(standard_stream_name);
  }
  // Decided after standard input may have been added: "-c" alone runs, while "-c -l" with no file
  // gives the usage.
  line.kind = line.files.empty() ? command_kind::usage : command_kind::run_files;
  return line;
}

std::string help_text(bool slash_help) {
  std::string text =
      "Usage: vostrel [OPTION]... [l] FILE...\n"
      "Expand each .Z FILE into the current directory, under its name without the\n"
      "last extension (notes.txt.Z gives notes.txt); with l or -l, describe each\n"
      "FILE instead. With no FILE and -c, or when FILE is -, read standard input\n"
      "and write standard output. Exit status: 0 when every file succeeded, 1\n"
      "otherwise.\n"
      "\n"
      "  -c, --stdout        write the expanded bytes to standard output; make no file\n"
      "  -f, --force         replace an existing output without asking (with -c: write\n"
      "                      to a terminal too)\n"
      "  -t, --test          expand each file and keep nothing; report corrupt ones\n"
      "  -l, --list          describe each file: date, time, size, output name\n"
      "  -q, --quiet         no banner and no completion messages\n"
      "  -T, --threads=N     at most N threads expand a file (0: as many as pay)\n"
      "  -k, --keep          accepted; the input is always kept\n"
      "  -d, --decompress    accepted; expanding is all this program does\n"
      "  -h, --help          show this help and exit\n";
  // The text is built in two parts so that this line falls directly below --help.
  if (slash_help) text += "  /?                  the same as --help\n";
  text +=
      "  -V, --version       show the version and exit\n"
      "  --                  every argument after it is a file, whatever its name\n"
      "The first argument that is not an option selects the listing when it\n"
      "begins with l (l, list); write -- before a FILE whose name begins with l.\n";
  return text;
}

std::string version_text() { return std::string("vostrel ") + VOSTREL_VERSION + "\n"; }

}  // namespace vostrel
