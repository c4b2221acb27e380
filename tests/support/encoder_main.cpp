// vostrel_test_encoder: makes .Z files for the tests, compressed from data or laid out from a list
// of codes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "code_writer.h"
#include "compressor.h"
#include "edge_streams.h"
#include "sample_data.h"

namespace vostrel::test {
namespace {

constexpr const char* program_name = "vostrel_test_encoder";

// Goes to standard output for -h and to standard error after a usage error. Its ranges are
// repeated as the bounds given to parse_number, so change both together.
constexpr const char* usage_text =
    "usage: vostrel_test_encoder [-b BITS] [-n] [-N] [-R CODES] [-o OUT] [IN]\n"
    "       vostrel_test_encoder [-o OUT] --codes FLAGS [TOKEN...]\n"
    "  -b BITS  maximum code width, 9 to 16 (default 16)\n"
    "  -n       block mode off\n"
    "  -N       never send a reset code when the ratio drops\n"
    "  -R CODES also send one after every CODES codes (1 to 1000000000)\n"
    "  -o OUT   write to OUT instead of standard output\n"
    "  IN       file to compress; standard input when absent or -\n"
    "  --codes  lay out the given codes: FLAGS is the header flags byte (0x90 or 144);\n"
    "           each TOKEN is a decimal code, or raw:HH for one raw byte in hex\n"
    "       vostrel_test_encoder --edge-streams DIR\n"
    "           write each hand-laid edge stream to DIR/NAME\n"
    "       vostrel_test_encoder [-o OUT] --sample KIND SIZE SEED\n"
    "           write SIZE bytes of sample data: KIND is lcg-text or lcg-noise,\n"
    "           SIZE is 0 to 1073741824 (1 GiB), SEED is 0 to 2147483647\n"
    "       vostrel_test_encoder -h | --help\n"
    "           print this text and exit\n";

// Bad usage and I/O failures both end the run with status 2.
struct run_failure {
  std::string message;
  // When true, main prints the usage text after the message; I/O failures leave it out.
  bool show_usage;
};

// Being noreturn, it lets a function that returns a value, such as sample(), end in this call.
[[noreturn]] void usage_error(const std::string& message) { throw run_failure{message, true}; }

// The error number comes in as an argument, so a caller can save errno before a later library call
// changes it.
[[noreturn]] void io_error(const std::string& what, const std::string& name, int error) {
  throw run_failure{what + " " + name + ": " + std::strerror(error), false};
}

// Parses text that is wholly digits of the given base into 0..max_value.
bool parse_number(const std::string& text, int base, long max_value, long& value) {
  // Ten digits are enough for the largest bound in use, 2147483647. Leading zeros count towards
  // the ten, so 00000000001 is refused.
  if (text.empty() || text.size() > 10) {
    return false;
  }
  long result = 0;
  for (char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      return false;
    }
    if (digit >= base) {
      return false;
    }
    // In base 16, "90" gives 9, then 9 * 16 + 0 = 144.
    result = result * base + digit;
  }
  if (result > max_value) {
    return false;
  }
  // Set only on success; after a false return the caller's value is unchanged.
  value = result;
  return true;
}

int parse_flags(const std::string& text) {
  long value = 0;
  // A bare "0x" is too short to count as hex, so it is parsed as decimal and refused at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!(hex ? parse_number(text.substr(2), 16, 0xFF, value)
            : parse_number(text, 10, 0xFF, value))) {
    usage_error("FLAGS must be a byte value, as 0x90 or 144: '" + text + "'");
  }
  return static_cast<int>(value);
}

// args[first] is FLAGS, which run() has checked is there; everything after it is a token, laid out
// in the order given.
std::vector<std::uint8_t> lay_out_codes(const std::vector<std::string>& args, std::size_t first) {
  code_writer writer(parse_flags(args[first]));
  for (std::size_t i = first + 1; i < args.size(); ++i) {
    const std::string& token = args[i];
    long value = 0;
    // On a token shorter than four characters, compare looks at what there is and finds a
    // difference, so no length check is needed first.
    if (token.compare(0, 4, "raw:") == 0) {
      const std::string hex = token.substr(4);
      // The length test stops padded values such as 0FF, which parse_number alone would take as
      // 255. An empty value fails in parse_number.
      if (hex.size() > 2 || !parse_number(hex, 16, 0xFF, value)) {
        usage_error("raw byte must be one or two hex digits: '" + token + "'");
      }
      writer.put_raw(static_cast<std::uint8_t>(value));
    } else {
      if (!parse_number(token, 10, 65535, value)) {
        usage_error("code must be a decimal number from 0 to 65535: '" + token + "'");
      }
      // The writer can refuse a code that is within the 16-bit range; that is reported as a usage
      // error naming the token.
      try {
        writer.put(static_cast<int>(value));
      } catch (const std::invalid_argument& e) {
        // The token after FLAGS is number 1, and raw tokens are counted too.
        usage_error("code number " + std::to_string(i - first) + ": " + e.what());
      }
    }
  }
  return writer.finish();
}

std::vector<std::uint8_t> read_all(std::FILE* in, const std::string& name) {
  std::vector<std::uint8_t> data;
  constexpr std::size_t chunk = std::size_t{1} << 20;
  for (;;) {
    const std::size_t have = data.size();
    // Grows by a whole chunk for fread to fill, then shrinks to what arrived, so data never ends
    // in padding.
    data.resize(have + chunk);
    const std::size_t got = std::fread(data.data() + have, 1, chunk, in);
    data.resize(have + got);
    // A short count means end of file or an error, and ferror below tells which. Input of exactly
    // 1 MiB takes a second round that reads nothing.
    if (got < chunk) {
      break;
    }
  }
  if (std::ferror(in)) {
    io_error("cannot read", name, errno);
  }
  return data;
}

std::vector<std::uint8_t> read_input(const std::string& path) {
  if (path.empty() || path == "-") {
#ifdef _WIN32
    // Text mode on Windows would translate line endings and take a Ctrl-Z byte as the end of
    // input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return read_all(stdin, "standard input");
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    io_error("cannot open", path, errno);
  }
  std::vector<std::uint8_t> data = read_all(in, path);
  std::fclose(in);
  return data;
}

// An empty path means standard output; run() refuses an empty -o value, so it can only mean that
// -o was not given.
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (path.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // The flush brings out errors on buffered bytes here, while they can still be reported.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      io_error("cannot write", "standard output", errno);
    }
    return;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    io_error("cannot create", path, errno);
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Saved before fclose, which may overwrite errno. A failed write is reported with this value, a
  // failed close with the current errno.
  const int write_errno = errno;
  if (std::fclose(out) != 0 || !written) {
    io_error("cannot write", path, written ? errno : write_errno);
  }
}

// The largest sample: the data is made in memory before it is written.
constexpr long max_sample_size = 1L << 30;

std::vector<std::uint8_t> sample(const std::vector<std::string>& args, std::size_t first) {
  // SEED must be the last argument, so -o has to come before --sample.
  if (first + 3 != args.size()) usage_error("--sample needs KIND, SIZE and SEED");
  long size = 0;
  long seed = 0;
  if (!parse_number(args[first + 1], 10, max_sample_size, size)) {
    usage_error("SIZE must be a number of bytes from 0 to 1073741824 (1 GiB): '" + args[first + 1] +
                "'");
  }
  if (!parse_number(args[first + 2], 10, 0x7FFFFFFF, seed)) {
    usage_error("SEED must be a number from 0 to 2147483647: '" + args[first + 2] + "'");
  }
  const std::string& kind = args[first];
  if (kind == "lcg-text")
    return lcg_text(static_cast<std::size_t>(size), static_cast<std::uint64_t>(seed));
  if (kind == "lcg-noise")
    return lcg_noise(static_cast<std::size_t>(size), static_cast<std::uint64_t>(seed));
  usage_error("unknown sample KIND '" + kind + "'");
}

// DIR must already exist, since fopen creates no directories. The first failure ends the run and
// leaves the files written so far.
void write_edge_streams(const std::string& dir) {
  for (const edge_stream& e : edge_streams()) write_output(dir + "/" + e.name, file_of(e));
}

// Arguments are handled from left to right. -h, --edge-streams, --sample and --codes act as soon
// as they are met and return, so only options before them have been seen; compression starts only
// when the loop runs to its end.
int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  compress_options options;
  bool compress_option_seen = false;
  std::string input_path;
  bool input_seen = false;
  std::string output_path;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      if (std::fputs(usage_text, stdout) == EOF || std::fflush(stdout) != 0) {
        io_error("cannot write", "standard output", errno);
      }
      return 0;
    }
    if (arg == "--edge-streams") {
      if (i + 2 != args.size()) usage_error("--edge-streams takes one DIR");
      write_edge_streams(args[i + 1]);
      return 0;
    }
    if (arg == "--sample") {
      write_output(output_path, sample(args, i + 1));
      return 0;
    }
    if (arg == "--codes") {
      // Catches only what stands before --codes; whatever follows FLAGS is read as a token.
      if (compress_option_seen || input_seen) {
        usage_error("--codes takes no -b, -n, -N, -R or input file");
      }
      if (i + 1 >= args.size()) {
        usage_error("--codes needs FLAGS");
      }
      write_output(output_path, lay_out_codes(args, i + 1));
      return 0;
    }
    if (arg == "-b" || arg == "-o" || arg == "-R") {
      if (i + 1 >= args.size()) {
        usage_error(arg + " needs a value");
      }
      // Stepping i past the value keeps the loop from reading it as an argument of its own, even
      // when it starts with a dash.
      const std::string& value = args[++i];
      if (arg == "-R") {
        long codes = 0;
        // parse_number checks only the upper bound, so the lower one is tested here, as for BITS
        // below.
        if (!parse_number(value, 10, 1000000000, codes) || codes < 1) {
          usage_error("CODES must be from 1 to 1000000000: '" + value + "'");
        }
        options.reset_every = static_cast<unsigned>(codes);
        compress_option_seen = true;
      } else if (arg == "-o") {
        output_path = value;
        if (output_path.empty()) {
          usage_error("-o needs a file name");
        }
      } else {
        long bits = 0;
        if (!parse_number(value, 10, 16, bits) || bits < 9) {
          usage_error("BITS must be from 9 to 16: '" + value + "'");
        }
        options.max_width = static_cast<int>(bits);
        compress_option_seen = true;
      }
    } else if (arg == "-n") {
      options.block_mode = false;
      compress_option_seen = true;
    } else if (arg == "-N") {
      options.resets = false;
      // A lone "-" is not an option: it falls through as the input name and stands for standard
      // input.
      compress_option_seen = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option '" + arg + "'");
    } else {
      if (input_seen) {
        usage_error("only one input file");
      }
      input_path = arg;
      input_seen = true;
    }
  }

  // The input is read whole and closed before the output is opened, so OUT may name the same file
  // as IN.
  const std::vector<std::uint8_t> data = read_input(input_path);
  write_output(output_path, compress(data.data(), data.size(), options));
  return 0;
}

}  // namespace
}  // namespace vostrel::test

int main(int argc, char** argv) {
  using vostrel::test::program_name;
  try {
    return vostrel::test::run(argc, argv);
  } catch (const vostrel::test::run_failure& failure) {
    std::fprintf(stderr, "%s: %s\n", program_name, failure.message.c_str());
    if (failure.show_usage) {
      std::fputs(vostrel::test::usage_text, stderr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program_name, e.what());
  }
  // Reached from both handlers, so any failure caught here gives status 2.
  return 2;
}
